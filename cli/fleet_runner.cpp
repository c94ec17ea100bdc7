#include "cli/fleet_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/json_events.h"
#include "cli/progress_view.h"
#include "cli/result_report.h"

extern char** environ;

namespace {

// A child's line is a few hundred bytes; anything longer is not one of ours and is dropped.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

// One pipe from a child: its bytes cut into lines.
struct Stream {
    int fd = -1;
    std::string pending;    // bytes after the last newline
    bool overlong = false;  // dropping the rest of an overlong line
};

struct Child {
    std::size_t index = 0;  // into the device list
    pid_t pid = -1;
    Stream out;             // JSON lines
    Stream err;             // log and error lines
    std::vector<std::string> heldLog;  // its latest log lines, shown if it ends without a result
};

// The log lines kept per child in case it ends without a result.
constexpr std::size_t kHeldLogLines = 20;

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Starts `self` with `args`, its standard output and standard error into pipes of their own,
// its input from /dev/null.
bool Spawn(const std::string& self, const std::vector<std::string>& args, Child* child, std::string* error) {
    int fds[2];
    int errFds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(errFds, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    std::vector<char*> argv;
    std::string name = "reflasher-cli";
    argv.push_back(name.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFds[1], STDERR_FILENO);
    const int rc = posix_spawn(&child->pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    close(errFds[1]);
    if (rc != 0) {
        close(fds[0]);
        close(errFds[0]);
        *error = "cannot start " + self + ": " + std::strerror(rc);
        return false;
    }
    child->out.fd = fds[0];
    child->err.fd = errFds[0];
    return true;
}

class Fleet {
public:
    Fleet(const UnitCommandOptions& options, const std::string& self, bool terminal, std::ostream& out,
          std::ostream& err)
        : options_(options), self_(self), terminal_(terminal), out_(out), err_(err),
          view_(out, terminal, SteadySeconds),
          results_(options.devices.size()), haveResult_(options.devices.size(), false) {
        for (std::size_t i = 0; i < results_.size(); ++i) results_[i].device = options.devices[i];
    }

    int run() {
        std::size_t next = 0;
        while (next < options_.devices.size() || !children_.empty()) {
            while (next < options_.devices.size() && children_.size() < options_.parallel) start(next++);
            if (!children_.empty()) pollOnce();
        }
        view_.close();
        int worst = kExitSuccess;
        for (const DeviceResult& result : results_) worst = WorstExit(worst, result.exitCode);
        if (options_.json)
            out_ << EncodeSummary(worst, results_.size()) << '\n';
        else if (single())
            PrintResult(out_, options_.command, results_.front());
        else
            PrintSummary(out_, results_, worst);
        out_.flush();
        return worst;
    }

private:
    void start(std::size_t index) {
        Child child;
        child.index = index;
        std::string error;
        if (!Spawn(self_, ChildArguments(options_, options_.devices[index]), &child, &error)) {
            err_ << "reflasher-cli: " << error << '\n';
            settle(index, kExitCancelled, "the process for this unit could not start");
            return;
        }
        children_.push_back(std::move(child));
    }

    // Waits for output of any child (the children's own waits are all bounded, so each ends).
    void pollOnce() {
        std::vector<pollfd> fds;
        std::vector<std::pair<std::size_t, Stream*>> streams;
        for (std::size_t i = 0; i < children_.size(); ++i)
            for (Stream* stream : {&children_[i].out, &children_[i].err})
                if (stream->fd >= 0) {
                    fds.push_back(pollfd{stream->fd, POLLIN, 0});
                    streams.emplace_back(i, stream);
                }
        const int ready = poll(fds.data(), fds.size(), 1000);
        if (ready < 0) {
            if (errno != EINTR) err_ << "reflasher-cli: poll: " << std::strerror(errno) << '\n';
            return;
        }
        for (std::size_t k = 0; k < fds.size(); ++k) {
            if (fds[k].revents == 0) continue;
            Child& child = children_[streams[k].first];
            Stream& stream = *streams[k].second;
            const bool isOut = &stream == &child.out;
            if (!readFrom(stream, [&](const std::string& text) {
                    if (isOut)
                        line(child, text);
                    else
                        logLine(child, text);
                })) {
                close(stream.fd);
                stream.fd = -1;
            }
        }
        for (std::size_t i = children_.size(); i-- > 0;)
            if (children_[i].out.fd < 0 && children_[i].err.fd < 0) {
                reap(children_[i]);
                children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(i));
            }
    }

    // Hands every whole line to `take`; false at the end of the stream.
    template <class Take>
    static bool readFrom(Stream& stream, Take take) {
        char buffer[4096];
        const ssize_t n = read(stream.fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        if (n <= 0) return false;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') {
                if (!stream.overlong) take(stream.pending);
                stream.pending.clear();
                stream.overlong = false;
            } else if (!stream.overlong) {
                stream.pending.push_back(buffer[i]);
                if (stream.pending.size() > kMaxLineBytes) {
                    stream.overlong = true;
                    stream.pending.clear();
                }
            }
        }
        return true;
    }

    // A child's stderr line. Its own error lines, and with --verbose every line, are shown
    // at once, named after its unit (on a terminal above the progress lines); the runtime's
    // log lines are held back and shown only if the child ends without a result.
    void logLine(Child& child, const std::string& text) {
        if (options_.verbose || text.rfind("reflasher-cli:", 0) == 0) {
            showLog(child, text);
            return;
        }
        child.heldLog.push_back(text);
        if (child.heldLog.size() > kHeldLogLines) child.heldLog.erase(child.heldLog.begin());
    }

    void showLog(const Child& child, const std::string& text) {
        const std::string named = options_.devices[child.index] + ": " + text;
        if (terminal_ && !options_.json)
            view_.message(named);
        else
            err_ << named << '\n' << std::flush;
    }

    void line(const Child& child, const std::string& text) {
        const std::string& device = options_.devices[child.index];
        DecodedEvent event = DecodeEvent(text);
        // A child speaks for its own unit only.
        if (event.kind == EventKind::Invalid || (event.kind != EventKind::Other && event.device != device)) return;
        if (options_.json && event.kind != EventKind::Other) out_ << text << '\n';
        if (event.kind == EventKind::Progress && !options_.json) view_.update(device, event.progress);
        if (event.kind == EventKind::Result) {
            results_[child.index] = event.result;
            haveResult_[child.index] = true;
            if (!options_.json && !single()) view_.finish(event.result);
        }
        if (options_.json) out_.flush();
    }

    void reap(Child& child) {
        int status = 0;
        while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (haveResult_[child.index]) {
            // The process's own code is the final word on its outcome.
            if (WIFEXITED(status) && WEXITSTATUS(status) != results_[child.index].exitCode)
                results_[child.index].exitCode = WEXITSTATUS(status);
            return;
        }
        // No result: the run's state is unknown, so the unit may be half programmed.
        for (const std::string& text : child.heldLog) showLog(child, text);
        std::string why = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                              : "exit code " + std::to_string(WEXITSTATUS(status));
        settle(child.index, kExitUpdateFailed, "the process for this unit ended without a result (" + why + ")");
    }

    void settle(std::size_t index, int code, const std::string& message) {
        DeviceResult& result = results_[index];
        result.exitCode = code;
        result.message = message;
        haveResult_[index] = true;
        if (options_.json)
            out_ << EncodeResult(result) << '\n';
        else if (!single())
            view_.finish(result);
    }

    // One unit: its progress line and then its full result, no table.
    bool single() const { return options_.devices.size() == 1; }

    const UnitCommandOptions& options_;
    std::string self_;
    bool terminal_;
    std::ostream& out_;
    std::ostream& err_;
    ProgressView view_;
    std::vector<Child> children_;
    std::vector<DeviceResult> results_;
    std::vector<bool> haveResult_;
};

}  // namespace

int RunFleet(const UnitCommandOptions& options, const std::string& self, bool terminal, std::ostream& out,
             std::ostream& err) {
    return Fleet(options, self, terminal, out, err).run();
}
