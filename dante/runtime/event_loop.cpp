/*
 * Implements the EventLoop, which uses an eventfd as its wake-up descriptor, and the registration
 * of read and write sockets. A pass has two halves: event_loop_prepare fills the caller's
 * descriptor sets and shortens the wait to the next timer, and event_loop_dispatch then calls the
 * handlers of the ready sockets, then the due timers. A socket removed while dispatching goes onto
 * a dead list that is freed once dispatching ends, so a handler can remove any socket, its own
 * included. Deleting a loop frees what owners left behind and adds it to process-wide counters.
 */
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>

#include "common/log.h"
#include "dante/runtime/event_loop_internal.h"

namespace {

// These are atomic so that loops deleted on different threads do not lose counts.
std::atomic<std::size_t> gLeftTimers{0};
std::atomic<std::size_t> gLeftSockets{0};

// Nanoseconds are truncated, not rounded: 999999999 ns gives usec 999999, which keeps usec within
// 0..999999.
EventTime WallClock(void*) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return EventTime{static_cast<std::int64_t>(ts.tv_sec),
                     static_cast<std::int32_t>(ts.tv_nsec / 1000)};
}

}  // namespace

SdkError event_loop_new(EventLoop** out) {
    if (!out) return SdkError::INVALIDPARAMETER;
    *out = nullptr;
    auto* loop = new (std::nothrow) EventLoop;
    if (!loop) return SdkError::NOMEMORY;
    loop->clock = WallClock;
    // Non-blocking, so a write to a full counter returns EAGAIN instead of stalling the waking
    // thread. Close-on-exec keeps the descriptor out of child processes. The eventfd is readable
    // while its counter is nonzero.
    loop->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (loop->wakeFd < 0) {
        const SdkError e = SdkErrorFromErrno(errno);
        delete loop;
        return e;
    }
    *out = loop;
    return SdkError::SUCCESS;
}

EventLoopLeftovers event_loop_delete(EventLoop* loop) {
    EventLoopLeftovers left;
    if (!loop) return left;
    left.timers = loop->timers.size();
    left.sockets = loop->order[0].size() + loop->order[1].size();
    // Each live entry is in exactly one order list and in the matching map, so walking the order
    // lists frees each live entry once. The dead lists hold only entries already taken out of
    // both.
    for (int dir = 0; dir < 2; ++dir)
        for (SocketEntry* e : loop->order[dir]) delete e;
    for (SocketEntry* e : loop->deadSockets) delete e;
    for (EventTimer* t : loop->timers) delete t;
    for (EventTimer* t : loop->deadTimers) delete t;
    if (loop->wakeFd >= 0) close(loop->wakeFd);
    delete loop;
    if (left.any()) {
        gLeftTimers += left.timers;
        gLeftSockets += left.sockets;
        Log(LogLevel::Warning, "event_loop_delete: %zu timer(s) and %zu socket(s) left behind",
            left.timers, left.sockets);
    }
    return left;
}

EventLoopLeftovers event_loop_leftovers_total() {
    EventLoopLeftovers total;
    total.timers = gLeftTimers.load();
    total.sockets = gLeftSockets.load();
    return total;
}

void event_loop_set_clock(EventLoop* loop, EventClockFn fn, void* user) {
    if (!loop) return;
    // A null function restores the wall clock and drops the user pointer along with the old clock.
    loop->clock = fn ? fn : WallClock;
    loop->clockUser = fn ? user : nullptr;
}

EventTime event_loop_now(EventLoop* loop) {
    // Unlike its neighbours, this has no null check, so loop must not be null.
    return loop->clock(loop->clockUser);
}

void event_loop_wake(EventLoop* loop) {
    if (!loop) return;
    const std::uint64_t one = 1;
    // A full counter (EAGAIN) already means "wake"; nothing else can fail on an eventfd.
    [[maybe_unused]] ssize_t n = write(loop->wakeFd, &one, sizeof one);
}

bool event_loop_dispatching(const EventLoop* loop) {
    return loop && loop->dispatching;
}

SdkError event_loop_add_socket(EventLoop* loop, int fd, SocketReadiness what,
                               EventSocketHandler handler, void* user) {
    if (!loop || fd < 0 || !handler) return SdkError::INVALIDPARAMETER;
    const int dir = DirIndex(what);
    // Duplicates are checked before capacity, so a full set still answers ALREADY for an fd it
    // already holds.
    if (loop->sockets[dir].count(fd)) return SdkError::ALREADY;
    if (loop->sockets[dir].size() >= kEventLoopMaxSockets) return SdkError::NOBUFS;
    auto* e = new (std::nothrow) SocketEntry;
    if (!e) return SdkError::NOMEMORY;
    e->fd = fd;
    e->handler = handler;
    e->user = user;
    // The first registration gets 1. Dispatch compares seq with the value taken at the start of
    // the pass, which tells apart entries added during it.
    e->seq = ++loop->socketSeq;
    // The entry is pushed first. If the map insert throws, the entry sits at the back of order and
    // is popped. If push_back itself throws, back() is some other entry, and nothing is popped.
    try {
        loop->order[dir].push_back(e);
        loop->sockets[dir][fd] = e;
    } catch (const std::bad_alloc&) {
        if (!loop->order[dir].empty() && loop->order[dir].back() == e) loop->order[dir].pop_back();
        delete e;
        return SdkError::NOMEMORY;
    }
    return SdkError::SUCCESS;
}

SdkError event_loop_remove_socket(EventLoop* loop, int fd, SocketReadiness what) {
    if (!loop) return SdkError::INVALIDPARAMETER;
    const int dir = DirIndex(what);
    auto it = loop->sockets[dir].find(fd);
    if (it == loop->sockets[dir].end()) return SdkError::NOTFOUND;
    SocketEntry* e = it->second;
    loop->sockets[dir].erase(it);
    auto& order = loop->order[dir];
    // The entry came from the map, so it is also in order, and find cannot return end here.
    order.erase(std::find(order.begin(), order.end(), e));
    // A dispatch in progress may still hold this entry; free it when the dispatch ends.
    if (loop->dispatching)
        loop->deadSockets.push_back(e);
    else
        delete e;
    return SdkError::SUCCESS;
}

std::size_t event_loop_socket_count(const EventLoop* loop, SocketReadiness what) {
    return loop ? loop->sockets[DirIndex(what)].size() : 0;
}

// Dispatch calls this after clearing dispatching, so no handler is still running with these
// pointers.
void EventLoopReap(EventLoop* loop) {
    for (SocketEntry* e : loop->deadSockets) delete e;
    loop->deadSockets.clear();
    for (EventTimer* t : loop->deadTimers) delete t;
    loop->deadTimers.clear();
}

SdkError event_loop_prepare(EventLoop* loop, SocketSets* sets, std::int64_t* waitUs) {
    if (!loop || !sets || !waitUs) return SdkError::INVALIDPARAMETER;
    // A handler that starts a pass of its own would wait and then be refused; refuse at once.
    if (loop->dispatching) return SdkError::INVALIDSTATE;
    // Each set holds kEventLoopMaxSockets + 1 descriptors, while a direction holds at most
    // kEventLoopMaxSockets sockets. That leaves one slot, for example for the extra socket, and
    // NOBUFS comes only when the caller has filled it already.
    for (SocketEntry* e : loop->order[0])
        if (!sets->read.add(e->fd)) return SdkError::NOBUFS;
    for (SocketEntry* e : loop->order[1])
        if (!sets->write.add(e->fd)) return SdkError::NOBUFS;
    // A negative value is taken as no timer to wait for. With next 20000 us and *waitUs 100000 the
    // wait becomes 20000, and a due timer gives 0.
    const std::int64_t next = EventLoopTimeToNextTimer(loop);
    if (next >= 0 && next < *waitUs) *waitUs = next;
    return SdkError::SUCCESS;
}

namespace {

void DispatchSockets(EventLoop* loop, const SocketSet& ready, int dir, std::uint64_t newest) {
    for (std::size_t i = 0; i < ready.count(); ++i) {
        auto it = loop->sockets[dir].find(ready.at(i));
        if (it == loop->sockets[dir].end()) continue;  // not ours, or removed by a handler
        SocketEntry* e = it->second;
        // Registered during this dispatch (possibly reusing a removed descriptor's number):
        // the readiness seen belongs to the old socket.
        if (e->seq > newest) continue;
        // The map is searched afresh for each ready fd, so a socket removed by an earlier handler
        // in this pass is found missing before its turn.
        e->handler(loop, e->fd, e->user);
    }
}

}  // namespace

SdkError event_loop_dispatch(EventLoop* loop, const SocketSets* ready) {
    if (!loop) return SdkError::INVALIDPARAMETER;
    // This refuses a handler that dispatches its own loop, instead of recursing into dispatch.
    if (loop->dispatching) return SdkError::INVALIDSTATE;
    loop->dispatching = true;
    // If socketSeq is 7 here, an fd registered by a handler during this pass gets 8 and is skipped
    // until the next pass.
    const std::uint64_t newest = loop->socketSeq;
    if (ready) {
        DispatchSockets(loop, ready->read, 0, newest);
        DispatchSockets(loop, ready->write, 1, newest);
    }
    EventLoopRunTimers(loop);
    // Cleared before reaping, so removals after this point delete at once instead of queueing.
    loop->dispatching = false;
    EventLoopReap(loop);
    return SdkError::SUCCESS;
}

bool SocketSet::add(int fd) {
    // The set is full at kEventLoopMaxSockets + 1 = 1025 entries.
    if (count_ >= kEventLoopMaxSockets + 1) return false;
    fds_[count_++] = fd;
    return true;
}

bool SocketSet::contains(int fd) const {
    for (std::size_t i = 0; i < count_; ++i)
        if (fds_[i] == fd) return true;
    return false;
}
