/*
 * Gathers each unit's mode and versions by running this program's own query command in child
 * processes, then judges each against a release with the version guard. CheckUnits splits the
 * devices into batches of options.parallel. QueryBatch spawns one child per device, polls all
 * their output and error pipes under one shared deadline, keeps the Result event each child
 * prints, then kills and reaps them all. JudgeUnit turns each stored result, or its absence, into
 * a CheckedUnit with the guard's order, verdict and reason.
 */
#include "cli/unit_check.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "cli/child_pipes.h"
#include "cli/json_events.h"

namespace {

// A query answers within a few seconds even from a unit that stays silent; a child still
// running after this is stopped and its unit taken as not answering.
constexpr auto kQueryLimit = std::chrono::seconds(60);

// index is the device's position in options.devices and in results; out and err are the child's
// two pipes, each with fd -1 once closed.
struct QueryChild {
    std::size_t index = 0;
    pid_t pid = -1;
    LineStream out;
    LineStream err;
};

// Marking the stream closed lets the poll loop drop it, and lets the final cleanup call this again
// without closing a descriptor twice.
void CloseStream(LineStream& stream) {
    if (stream.fd >= 0) close(stream.fd);
    stream.fd = -1;
}

// Runs the queries of devices [first, last) at once; fills their results.
void QueryBatch(const UnitCommandOptions& options, const std::string& self, std::size_t first,
                std::size_t last, std::vector<DeviceResult>* results) {
    std::vector<QueryChild> children;
    for (std::size_t i = first; i < last; ++i) {
        QueryChild child;
        child.index = i;
        std::string error;
        std::vector<std::string> args = {
            "query",  "--device",      options.devices[i],
            "--json", "--conmon-port", std::to_string(options.conmonPort)};
        AppendDomainJoinArguments(options.domain, &args);
        // The unit's lock, held here, goes down with the query: its own taking would find the
        // unit busy.
        const int lockFd = LockFdOf(options, options.devices[i]);
        if (lockFd >= 0) args.insert(args.end(), {"--unit-lock-fd", std::to_string(lockFd)});
        // A child that fails to start is not kept, so its slot in results stays
        // default-constructed and is judged as a unit not found.
        if (SpawnWithPipes(self, args, &child.pid, &child.out.fd, &child.err.fd, &error, lockFd))
            children.push_back(child);
    }
    // One deadline covers the whole batch, not each child separately.
    const auto deadline = std::chrono::steady_clock::now() + kQueryLimit;
    for (;;) {
        // Rebuilt on every pass so that closed streams drop out; streams[f] is the stream behind
        // fds[f].
        std::vector<pollfd> fds;
        std::vector<LineStream*> streams;
        for (QueryChild& child : children)
            for (LineStream* stream : {&child.out, &child.err})
                if (stream->fd >= 0) {
                    fds.push_back({stream->fd, POLLIN, 0});
                    streams.push_back(stream);
                }
        if (fds.empty()) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // A failed poll, such as one interrupted by a signal, is retried with the time left
        // recomputed.
        if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) continue;
        for (std::size_t f = 0; f < fds.size(); ++f) {
            if (fds[f].revents == 0) continue;
            LineStream* stream = streams[f];
            QueryChild* owner = nullptr;
            // These pointers stay valid because children is not resized after the spawning loop.
            for (QueryChild& child : children)
                if (stream == &child.out || stream == &child.err) owner = &child;
            const bool open = ReadLines(*stream, [&](const std::string& line) {
                if (stream != &owner->out) return;  // the runtime's log lines
                const DecodedEvent event = DecodeEvent(line);
                // A later Result line from the same child overwrites an earlier one.
                if (event.kind == EventKind::Result) (*results)[owner->index] = event.result;
            });
            if (!open) CloseStream(*stream);
        }
    }
    for (QueryChild& child : children) {
        CloseStream(child.out);
        CloseStream(child.err);
        kill(child.pid, SIGKILL);  // nothing if it has ended; a stuck one is stopped
        // Reaping each child, retrying when a signal interrupts waitpid, leaves no zombie behind.
        while (waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace

CheckedUnit JudgeUnit(const std::string& device, const std::string& mode,
                      const std::string& application, const std::string& release,
                      const GuardFlags& flags) {
    CheckedUnit unit;
    unit.device = device;
    unit.mode = mode;
    unit.application = application;
    unit.answered = mode == "bootloader" || mode == "application";
    // The query writes a version as "1.0" and none as "Not found".
    std::uint32_t version = kNoApplicationVersion;
    if (!ParseReleaseVersion(application, &version)) version = kNoApplicationVersion;
    unit.order = CompareWithRelease(unit.answered, version, release);
    unit.allowed = GuardAllows(unit.order, flags);
    unit.reason = GuardReason(unit.order, flags, application, release);
    return unit;
}

std::vector<CheckedUnit> CheckUnits(const UnitCommandOptions& options, const std::string& self,
                                    const std::string& release) {
    std::vector<DeviceResult> results(options.devices.size());
    // A parallel of 0 runs one query at a time; with 10 devices and parallel 4 the batches are
    // [0,4), [4,8) and [8,10), each finishing before the next starts.
    const std::size_t batch = options.parallel == 0 ? 1 : options.parallel;
    for (std::size_t first = 0; first < options.devices.size(); first += batch)
        QueryBatch(options, self, first, std::min(first + batch, options.devices.size()), &results);
    const GuardFlags flags{options.includeSame, options.forceOlder};
    std::vector<CheckedUnit> units;
    for (std::size_t i = 0; i < options.devices.size(); ++i) {
        const DeviceResult& r = results[i];
        // A device whose query gave no unit is judged as mode "not found" with application "Not
        // found", so it counts as not answered.
        units.push_back(JudgeUnit(options.devices[i], r.haveUnit ? r.mode : "not found",
                                  r.haveUnit ? r.applicationVersion : "Not found", release, flags));
        units.back().bootloader = r.bootloaderVersion;
        units.back().message = r.message;
        units.back().identityRead = r.identityRead;
        units.back().model = r.model;
        units.back().thisModel = r.thisModel;
    }
    return units;
}
