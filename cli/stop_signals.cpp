#include "cli/stop_signals.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <thread>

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

void WatchStopSignals(std::function<void(int)> onStop) {
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Detached: it lives as long as the process, which may end while it waits.
    std::thread([set, onStop = std::move(onStop)] {
        for (;;) {
            int number = 0;
            if (sigwait(&set, &number) == 0) onStop(number);
        }
    }).detach();
}

StopSignalFd::StopSignalFd() {
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, &oldMask_);
    fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    // Without the descriptor a blocked signal would never be seen: leave them to end the
    // process, which takes its children with it.
    if (fd_ < 0) pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &oldPipe_);
}

StopSignalFd::~StopSignalFd() {
    if (fd_ >= 0) close(fd_);
    sigaction(SIGPIPE, &oldPipe_, nullptr);
    pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
}

int StopSignalFd::take() {
    signalfd_siginfo info{};
    const ssize_t n = fd_ >= 0 ? read(fd_, &info, sizeof info) : -1;
    return n == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}
