#include "cli/child_pipes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

void ClosePair(int fds[2]) {
    close(fds[0]);
    close(fds[1]);
}

// Runs in the forked child, before exec: only async-signal-safe calls. Ties the child's life to
// the parent's, gives it its pipes and the default handling of the signals that stop it, and
// starts `program`. On failure the errno goes up `report` and the child ends.
[[noreturn]] void BecomeChild(pid_t parent, const char* program, char* const* argv, int out,
                              int err, int report, int inherit) {
    int failure = 0;
    // The parent's death (even by SIGKILL) takes the child with it, so no unit is left being
    // programmed by a process nobody watches. A parent that died before this line is caught by
    // the check after it.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
        failure = ESRCH;
    } else {
        // The parent may block the stop signals (it reads them from a descriptor) and ignore
        // SIGPIPE (it handles a closed output itself); the child starts with neither.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int number : {SIGINT, SIGTERM, SIGPIPE}) sigaction(number, &defaults, nullptr);
        const int input = open("/dev/null", O_RDONLY);
        if (inherit >= 0 && fcntl(inherit, F_SETFD, 0) != 0) {
            failure = errno;
        } else if (input < 0 || dup2(input, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
                   dup2(err, STDERR_FILENO) < 0) {
            failure = errno;
        } else {
            execv(program, argv);
            failure = errno;
        }
    }
    ssize_t written;
    do {
        written = write(report, &failure, sizeof failure);
    } while (written < 0 && errno == EINTR);
    _exit(127);
}

}  // namespace

bool SpawnWithPipes(const std::string& program, const std::vector<std::string>& args, pid_t* pid,
                    int* outFd, int* errFd, std::string* error, int inheritFd) {
    int out[2];
    int err[2];
    int report[2];  // the child's exec failure; closed on a successful exec
    if (pipe2(out, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        ClosePair(out);
        return false;
    }
    if (pipe2(report, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        ClosePair(out);
        ClosePair(err);
        return false;
    }
    // Everything the child needs is made before the fork: after it, the child may only make
    // async-signal-safe calls.
    std::string name = "reflasher-cli";
    std::vector<std::string> copies = args;
    std::vector<char*> argv{name.data()};
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();

    const pid_t child = fork();
    if (child == 0)
        BecomeChild(parent, program.c_str(), argv.data(), out[1], err[1], report[1], inheritFd);
    close(out[1]);
    close(err[1]);
    close(report[1]);
    int failure = 0;
    ssize_t got = 0;
    if (child > 0) {
        do {
            got = read(report[0], &failure, sizeof failure);
        } while (got < 0 && errno == EINTR);
    } else {
        failure = errno;
        got = sizeof failure;
    }
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        if (child > 0) {
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        close(out[0]);
        close(err[0]);
        *error = "cannot start " + program + ": " + std::strerror(failure);
        return false;
    }
    *pid = child;
    *outFd = out[0];
    *errFd = err[0];
    return true;
}

bool ReadLines(LineStream& stream, const std::function<void(const std::string&)>& take) {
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
