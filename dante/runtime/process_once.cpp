#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "common/ignore_result.h"
#include "dante/runtime/event_loop_internal.h"

namespace {

constexpr std::int64_t kPassUs = 100 * 1000;
constexpr std::int64_t kLongPassUs = 1000 * 1000;

void DrainWake(int fd) {
    std::uint64_t count;
    while (read(fd, &count, sizeof count) > 0) {
    }
}

SdkError ReportWaitFailure(SdkError e) {
    std::printf("Error processing sockets: %s (%d)\n", SdkErrorName(e), SdkErrorValue(e));
    std::fflush(stdout);
    return e;
}

// Registrations whose descriptor the system no longer knows (closed without being removed)
// would make every later wait fail at once and the passes spin; they are dropped.
void DropInvalid(EventLoop* loop, const std::vector<pollfd>& fds, std::size_t nread) {
    for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
        if (!(fds[i].revents & POLLNVAL)) continue;
        const SocketReadiness what = i < nread ? SocketReadiness::Read : SocketReadiness::Write;
        IgnoreResult(event_loop_remove_socket(loop, fds[i].fd, what),
                     "a socket that is not watched has nothing to remove");
    }
}

SdkError Pass(EventLoop* loop, int extraSocket, SocketSets* sets, std::int64_t maxUs) {
    if (!loop) return SdkError::INVALIDPARAMETER;
    SocketSets local;
    SocketSets* s = sets ? sets : &local;
    std::int64_t waitUs = maxUs;
    const SdkError prep = event_loop_prepare(loop, s, &waitUs);
    if (prep != SdkError::SUCCESS) return prep;
    if (extraSocket >= 0 && !s->read.contains(extraSocket)) s->read.add(extraSocket);
    if (waitUs > maxUs) waitUs = maxUs;
    if (waitUs < 0) waitUs = 0;

    const std::size_t nread = s->read.count(), nwrite = s->write.count();
    std::vector<pollfd>& fds = loop->pollFds;
    fds.clear();
    for (std::size_t i = 0; i < nread; ++i) fds.push_back({s->read.at(i), POLLIN, 0});
    for (std::size_t i = 0; i < nwrite; ++i) fds.push_back({s->write.at(i), POLLOUT, 0});
    // The wake-up descriptor is always waited on, also when no socket is registered: that
    // wait is the pass's sleep, and another thread can cut it short.
    fds.push_back({loop->wakeFd, POLLIN, 0});
    const int timeoutMs = static_cast<int>((waitUs + 999) / 1000);

    const int n = poll(fds.data(), fds.size(), timeoutMs);
    if (n < 0) {
        const int err = errno;
        if (nread + nwrite == 0) return SdkError::INTERRUPTED;  // the interrupted sleep
        return ReportWaitFailure(SdkErrorFromErrno(err));
    }
    bool invalid = false;
    for (std::size_t i = 0; i + 1 < fds.size(); ++i) invalid |= (fds[i].revents & POLLNVAL) != 0;
    if (invalid) {
        DropInvalid(loop, fds, nread);
        return ReportWaitFailure(SdkError::BADF);
    }
    if (fds.back().revents & POLLIN) DrainWake(loop->wakeFd);

    // Leave only the ready sockets in the sets, as select does. Errors and hang-ups count as
    // readiness: the handler's next receive reports them.
    std::size_t i = 0;
    s->read.filter([&](int) { return (fds[i++].revents & (POLLIN | POLLERR | POLLHUP)) != 0; });
    s->write.filter([&](int) { return (fds[i++].revents & (POLLOUT | POLLERR | POLLHUP)) != 0; });
    return event_loop_dispatch(loop, s);
}

}  // namespace

SdkError processOnce(EventLoop* loop, int extraSocket, SocketSets* sets) {
    return Pass(loop, extraSocket, sets, kPassUs);
}

SdkError processOnceLong(EventLoop* loop, int extraSocket, SocketSets* sets) {
    return Pass(loop, extraSocket, sets, kLongPassUs);
}
