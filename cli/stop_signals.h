#pragma once

#include <signal.h>

#include <functional>
#include <string>

// The signals that stop a run of reflasher-cli part-way: SIGINT (Ctrl+C), SIGTERM, and SIGHUP
// (the terminal went away) unless it is ignored, as under nohup.
sigset_t StopSignals();

// "SIGINT", "SIGTERM", "SIGHUP"; "signal N" for any other.
std::string StopSignalName(int number);

// The first thing main does: blocks the stop signals in the calling thread, so that every
// thread started after it inherits the mask, and starts the one thread that takes them for the
// whole life of the process. Each stop signal runs the current stop action on that thread; with
// none set, the process ends with kExitInterrupted after the line "reflasher-cli: interrupted
// (SIGINT)" on standard error. Nothing ever dies of a stop signal by the default action, so
// whoever started the process always learns that it was interrupted. Once called, later calls
// do nothing.
void StartStopWatch();

// While it lives, `action` is the current stop action (the one before it comes back when it is
// destroyed; destroy in the reverse order of making). The action runs with the actions' lock
// held, so a destructor never returns while its action runs. It normally ends the process; if
// it returns, the watcher waits for the next signal.
class StopAction {
  public:
    explicit StopAction(std::function<void(int)> action);
    ~StopAction();
    StopAction(const StopAction&) = delete;
    StopAction& operator=(const StopAction&) = delete;

  private:
    std::function<void(int)> action_;
    StopAction* previous_ = nullptr;
    friend void RunStopAction(int number);
};

// The command's result is out: from now on a stop signal changes nothing, and the process ends
// with the result's exit code.
void ResultIsOut();

// For the length of a fleet run: the stop signals arrive through a descriptor that poll()
// watches instead of ending the process, and a closed standard output (a reader such as `head`
// that went away) makes writes fail instead of killing the process with SIGPIPE. Everything is
// as before once it is destroyed. It starts the watcher if nobody has, and begins a run whose
// result is not out yet.
class StopSignalFd {
  public:
    StopSignalFd();
    ~StopSignalFd();
    StopSignalFd(const StopSignalFd&) = delete;
    StopSignalFd& operator=(const StopSignalFd&) = delete;

    int fd() const { return read_; }
    // The signal that arrived, 0 when none is pending.
    int take();

  private:
    int read_ = -1;
    int write_ = -1;
    StopAction action_;
    struct sigaction oldPipe_ {};
};
