#pragma once

#include <signal.h>

#include <functional>
#include <string>

// The signals that stop a run of reflasher-cli part-way: SIGINT (Ctrl+C), SIGTERM, and SIGHUP
// (the terminal went away) unless it is ignored, as under nohup.
sigset_t StopSignals();

// "SIGINT", "SIGTERM", "SIGHUP"; "signal N" for any other.
std::string StopSignalName(int number);

// Blocks the stop signals in the calling thread, so that every thread started after it
// inherits the mask, and starts a detached thread that waits for one of them and then runs
// `onStop(number)`. Call it before the runtime's threads start. `onStop` normally ends the
// process; if it returns, the watcher waits for the next signal.
void WatchStopSignals(std::function<void(int)> onStop);

// For the length of a fleet run: the stop signals arrive through a descriptor that poll()
// watches instead of ending the process, and a closed standard output (a reader such as `head`
// that went away) makes writes fail instead of killing the process with SIGPIPE. Everything is
// as before once it is destroyed.
class StopSignalFd {
  public:
    StopSignalFd();
    ~StopSignalFd();
    StopSignalFd(const StopSignalFd&) = delete;
    StopSignalFd& operator=(const StopSignalFd&) = delete;

    int fd() const { return fd_; }
    // The signal that arrived, 0 when none is pending.
    int take();

  private:
    int fd_ = -1;
    sigset_t oldMask_;
    struct sigaction oldPipe_ {};
};
