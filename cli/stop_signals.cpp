#include "cli/stop_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>

#include "cli/exit_codes.h"

namespace {

std::mutex& ActionLock() {
    static std::mutex lock;
    return lock;
}

// The current action; guarded by ActionLock().
StopAction* current = nullptr;
std::atomic<bool> resultOut{false};

// With no action set: one line, then the interrupted outcome.
[[noreturn]] void StopNow(int number) {
    const std::string line = "reflasher-cli: interrupted (" + StopSignalName(number) + ")\n";
    ssize_t written;
    do {
        written = write(STDERR_FILENO, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    _exit(kExitInterrupted);
}

}  // namespace

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    struct sigaction hangup {};
    if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN)
        sigaddset(&set, SIGHUP);
    return set;
}

std::string StopSignalName(int number) {
    switch (number) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
    }
    return "signal " + std::to_string(number);
}

void RunStopAction(int number) {
    std::lock_guard<std::mutex> hold(ActionLock());
    // Checked under the lock: a result that went out while a signal waited for it stands.
    if (resultOut) return;
    if (current == nullptr) StopNow(number);
    current->action_(number);
}

void StartStopWatch() {
    static std::once_flag once;
    std::call_once(once, [] {
        const sigset_t set = StopSignals();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        // Detached: it lives as long as the process, which may end while it waits.
        std::thread([set] {
            for (;;) {
                int number = 0;
                if (sigwait(&set, &number) == 0) RunStopAction(number);
            }
        }).detach();
    });
}

StopAction::StopAction(std::function<void(int)> action) : action_(std::move(action)) {
    std::lock_guard<std::mutex> hold(ActionLock());
    previous_ = current;
    current = this;
}

StopAction::~StopAction() {
    std::lock_guard<std::mutex> hold(ActionLock());
    current = previous_;
}

void ResultIsOut() {
    // Taken, so that an action already running finishes first (it ends the process, or it
    // finds the result out).
    std::lock_guard<std::mutex> hold(ActionLock());
    resultOut = true;
}

StopSignalFd::StopSignalFd()
    : action_([this](int number) {
          // The fleet's poll() reads it; a full pipe already holds a stop.
          if (write_ < 0) StopNow(number);
          const std::uint8_t byte = static_cast<std::uint8_t>(number);
          const ssize_t written = write(write_, &byte, 1);
          static_cast<void>(written);
      }) {
    // Whoever runs a fleet (a test too) has the signals taken by the watcher.
    StartStopWatch();
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        std::lock_guard<std::mutex> hold(ActionLock());
        read_ = fds[0];
        write_ = fds[1];
        // A run begins: its result is not out yet (a process that runs several fleets, as a
        // test does, gets each one's stops).
        resultOut = false;
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &oldPipe_);
}

StopSignalFd::~StopSignalFd() {
    sigaction(SIGPIPE, &oldPipe_, nullptr);
    // action_ is destroyed after this body: no action may write to the pipe once it is closed,
    // so the action is told to stop writing first, under the actions' lock.
    {
        std::lock_guard<std::mutex> hold(ActionLock());
        if (write_ >= 0) close(write_);
        write_ = -1;
    }
    if (read_ >= 0) close(read_);
}

int StopSignalFd::take() {
    std::uint8_t byte = 0;
    const ssize_t n = read_ >= 0 ? read(read_, &byte, 1) : -1;
    return n == 1 ? byte : 0;
}
