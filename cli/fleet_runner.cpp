#include "cli/fleet_runner.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <vector>

#include "cli/child_pipes.h"
#include "cli/exit_codes.h"
#include "cli/interruption.h"
#include "cli/json_events.h"
#include "cli/progress_view.h"
#include "cli/result_report.h"
#include "cli/stop_signals.h"
#include "common/text_conversion.h"
#include "fronts/report_reading.h"
#include "history/history_entry.h"

namespace {

struct Child {
    std::size_t index = 0;  // into the device list
    pid_t pid = -1;
    LineStream out;                    // JSON lines
    LineStream err;                    // log and error lines
    std::vector<std::string> heldLog;  // its latest log lines, shown if it ends without a result
    double lastHeard = 0;              // when it last wrote anything
    std::int32_t recordsSent = 0;      // the image's position as it last reported it
    double stopSent = -1;              // when it was told to stop (SIGTERM); -1: not told
    bool killed = false;
    double exitedAt = -1;  // when its process was found ended (and reaped); -1: still running
    int status = 0;        // its wait status, once it has ended
};

// Every wait of a child is bounded and the longest quiet stretch of a run (an erase the unit
// never answers, five times ten seconds; or the rounds of enter-bootload) lasts about a
// minute. A child quiet for much longer than that is stuck, and is stopped so that the others'
// results still come out.
constexpr double kChildQuietLimitSeconds = 300;

// A child told to stop writes its last line and ends at once; one that has not ended after
// this long is killed.
constexpr double kStopGraceSeconds = 3;

// A child's output is read this long after its process ended; then its pipes are closed even
// if a process it left behind still holds them open.
constexpr double kDrainSeconds = 0.5;

// The log lines kept per child in case it ends without a result.
constexpr std::size_t kHeldLogLines = 20;

// The outcome of a unit whose process was killed part-way: whatever it was doing may be half done.
int KilledOutcome(UnitCommand command) {
    switch (command) {
        case UnitCommand::Update:
            return kExitUpdateFailed;
        case UnitCommand::EnterBootload:
        case UnitCommand::ExitBootload:
            return kExitBootloadFailed;
        case UnitCommand::Query:
            return kExitNoResponse;
    }
    return kExitUpdateFailed;
}

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class Fleet {
  public:
    Fleet(const UnitCommandOptions& options, const std::string& self, bool terminal,
          std::ostream& out, std::ostream& err, int found, const SummaryCounts& settled)
        : options_(options),
          found_(found),
          settled_(settled),
          self_(self),
          terminal_(terminal),
          out_(out),
          err_(err),
          view_(out, terminal, SteadySeconds, terminal ? TerminalWidth(STDOUT_FILENO) : 0, &err),
          results_(options.devices.size()),
          haveResult_(options.devices.size(), false) {
        for (std::size_t i = 0; i < results_.size(); ++i) results_[i].device = options.devices[i];
    }

    int run() {
        std::size_t next = 0;
        while ((!stopping_ && next < options_.devices.size()) || !children_.empty()) {
            while (!stopping_ && next < options_.devices.size() &&
                   children_.size() < options_.parallel)
                start(next++);
            if (!children_.empty()) pollOnce();
        }
        for (; next < options_.devices.size(); ++next)
            settle(next, kExitCancelled, "Not started: the run was stopped.");
        view_.close();
        int worst = found_;
        SummaryCounts counts = settled_;
        for (const DeviceResult& result : results_) {
            worst = WorstExit(worst, result.exitCode);
            counts.add(result.exitCode);
        }
        if (options_.json)
            out_ << EncodeSummary(worst, counts) << '\n';
        else if (single())
            PrintResult(out_, err_, options_.command, results_.front());
        else
            PrintSummary(out_, results_, worst);
        out_.flush();
        if (stopping_) tellStopped();
        // The run's outcome is printed: a stop from here on does not change it.
        ResultIsOut();
        return worst;
    }

  private:
    void start(std::size_t index) {
        Child child;
        child.index = index;
        std::string error;
        const int lockFd = LockFdOf(options_, options_.devices[index]);
        if (!SpawnWithPipes(self_, ChildArguments(options_, options_.devices[index]), &child.pid,
                            &child.out.fd, &child.err.fd, &error, lockFd)) {
            err_ << "reflasher-cli: " << error << '\n';
            settle(index, kExitCancelled, "the process for this unit could not start");
            return;
        }
        child.lastHeard = SteadySeconds();
        children_.push_back(std::move(child));
    }

    // Waits for output of any child (the children's own waits are all bounded, so each ends).
    void pollOnce() {
        std::vector<pollfd> fds;
        std::vector<std::pair<std::size_t, LineStream*>> streams;
        for (std::size_t i = 0; i < children_.size(); ++i)
            for (LineStream* stream : {&children_[i].out, &children_[i].err})
                if (stream->fd >= 0) {
                    fds.push_back(pollfd{stream->fd, POLLIN, 0});
                    streams.emplace_back(i, stream);
                }
        fds.push_back(pollfd{stops_.fd(), POLLIN, 0});
        const int ready = poll(fds.data(), fds.size(), stopping_ ? 250 : 1000);
        if (ready < 0) {
            if (errno != EINTR) err_ << "reflasher-cli: poll: " << std::strerror(errno) << '\n';
            return;
        }
        if (fds.back().revents != 0)
            if (const int number = stops_.take()) stop(StopSignalName(number));
        fds.pop_back();
        for (std::size_t k = 0; k < fds.size(); ++k) {
            if (fds[k].revents == 0) continue;
            Child& child = children_[streams[k].first];
            LineStream& stream = *streams[k].second;
            child.lastHeard = SteadySeconds();
            const bool isOut = &stream == &child.out;
            if (!ReadLines(stream, [&](const std::string& text) {
                    if (isOut)
                        line(child, text);
                    else
                        logLine(child, text);
                })) {
                close(stream.fd);
                stream.fd = -1;
            }
        }
        // A reader that went away (`| head`) wants no more: the units stop as on Ctrl+C.
        if (out_.fail() && !stopping_) stop("standard output closed");
        stopQuietChildren();
        noticeEndedChildren();
        for (std::size_t i = children_.size(); i-- > 0;)
            if (children_[i].out.fd < 0 && children_[i].err.fd < 0) {
                reap(children_[i]);
                children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(i));
            }
    }

    // Stops the run: no unit starts any more, and every running child is told to stop and
    // writes its unit's result as interrupted. A second signal kills them at once.
    void stop(const std::string& reason) {
        if (stopping_) {
            for (Child& child : children_)
                if (!child.killed && child.exitedAt < 0) {
                    kill(child.pid, SIGKILL);
                    child.killed = true;
                }
            return;
        }
        stopping_ = true;
        stopReason_ = reason;
        const double now = SteadySeconds();
        for (Child& child : children_) {
            if (child.exitedAt < 0) kill(child.pid, SIGTERM);
            child.stopSent = now;
        }
    }

    // On standard error, which is still there when standard output is not: why the run
    // stopped, and (when the results could not go out) what each cut-off unit may be left in.
    void tellStopped() {
        err_ << "reflasher-cli: stopped (" << stopReason_ << ")\n";
        if (out_.fail())
            for (const DeviceResult& result : results_)
                if (result.exitCode == kExitInterrupted)
                    err_ << PrintableText(result.device) << ": " << result.message << '\n';
        err_.flush();
    }

    // A process that has ended is reaped at once (so that no signal can reach another process
    // that got its number) and its pipes are closed after a short drain: a process it left
    // behind holding them must not keep the run waiting.
    void noticeEndedChildren() {
        const double now = SteadySeconds();
        for (Child& child : children_) {
            if (child.exitedAt < 0 && waitpid(child.pid, &child.status, WNOHANG) == child.pid)
                child.exitedAt = now;
            if (child.exitedAt < 0 || now - child.exitedAt < kDrainSeconds) continue;
            for (LineStream* stream : {&child.out, &child.err})
                if (stream->fd >= 0) {
                    close(stream->fd);
                    stream->fd = -1;
                }
        }
    }

    void stopQuietChildren() {
        const double now = SteadySeconds();
        for (Child& child : children_)
            if (child.exitedAt >= 0) child.killed = true;  // nothing left to kill
        for (Child& child : children_)
            if (!child.killed && child.stopSent >= 0 && now - child.stopSent > kStopGraceSeconds) {
                kill(child.pid, SIGKILL);
                child.killed = true;
            }
        for (Child& child : children_)
            if (!child.killed && now - child.lastHeard > kChildQuietLimitSeconds) {
                showLog(child, "reflasher-cli: no word for " +
                                   std::to_string(static_cast<int>(kChildQuietLimitSeconds)) +
                                   " s; stopping it");
                kill(child.pid, SIGKILL);
                child.killed = true;
            }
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
        const std::string named = PrintableText(options_.devices[child.index]) + ": " + text;
        if (terminal_ && !options_.json)
            view_.message(named);
        else
            err_ << named << '\n' << std::flush;
    }

    void line(Child& child, const std::string& text) {
        const std::string& device = options_.devices[child.index];
        DecodedEvent event = DecodeEvent(text);
        // A child speaks for its own unit only.
        if (event.kind == EventKind::Invalid ||
            (event.kind != EventKind::Other && event.device != device))
            return;
        if (options_.json && event.kind != EventKind::Other) out_ << text << '\n';
        if (event.kind == EventKind::Progress && IsProgrammingStep(event.progress.step))
            child.recordsSent = event.progress.done;
        if (event.kind == EventKind::Progress && !options_.json)
            view_.update(device, event.progress);
        if (event.kind == EventKind::Result) {
            results_[child.index] = event.result;
            haveResult_[child.index] = true;
            if (!options_.json && !single()) view_.finish(event.result);
        }
        if (options_.json) out_.flush();
    }

    void reap(Child& child) {
        int status = child.status;
        if (child.exitedAt < 0)
            while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
            }
        if (haveResult_[child.index]) {
            // The process's own code is the final word on its outcome.
            if (WIFEXITED(status) && WEXITSTATUS(status) != results_[child.index].exitCode)
                results_[child.index].exitCode = WEXITSTATUS(status);
            return;
        }
        if (child.stopSent >= 0) {
            // Told to stop and gone before its last line: it may have been cut off anywhere.
            results_[child.index].recordsSent = child.recordsSent;
            settle(child.index, kExitInterrupted, InterruptedMessage(options_));
            return;
        }
        for (const std::string& text : child.heldLog) showLog(child, text);
        // A child that ended by itself without a result said why on its standard error and
        // keeps its code. One that was killed may have left its unit half programmed.
        if (WIFEXITED(status) && WEXITSTATUS(status) != kExitSuccess) {
            settle(child.index, WEXITSTATUS(status),
                   "the process for this unit ended without a result (exit code " +
                       std::to_string(WEXITSTATUS(status)) + ")");
            return;
        }
        const std::string why =
            WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "no result";
        settle(child.index, KilledOutcome(options_.command),
               "the process for this unit ended without a result (" + why + ")");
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
    int found_;
    SummaryCounts settled_;
    std::string self_;
    bool terminal_;
    std::ostream& out_;
    std::ostream& err_;
    ProgressView view_;
    std::vector<Child> children_;
    std::vector<DeviceResult> results_;
    std::vector<bool> haveResult_;
    StopSignalFd stops_;
    bool stopping_ = false;
    std::string stopReason_;
};

}  // namespace

int RunFleet(const UnitCommandOptions& options, const std::string& self, bool terminal,
             std::ostream& out, std::ostream& err, int found, const SummaryCounts& settled) {
    // A terminal that cannot move its cursor (TERM=dumb) reads the plain lines.
    const bool redraw = terminal && CanRedraw(STDOUT_FILENO);
    return Fleet(options, self, redraw, out, err, found, settled).run();
}
