// What reflasher-cli writes on a terminal, on a terminal that cannot move its cursor
// (TERM=dumb) and into a pipe: progress redrawn in place only on the first; the others get
// plain lines without a control sequence.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "end_to_end_fixture.h"

namespace {

struct PtyRun {
    int exitCode = -1;
    std::string out;  // standard output and error, as the terminal received them
};

// Runs the program on a new pseudo-terminal (80 columns, output not post-processed, so every
// byte is the program's own) with TERM set to `term`, at most `limitMs`.
PtyRun RunOnTerminal(const std::string& path, const std::vector<std::string>& args,
                     const std::string& term, int limitMs) {
    termios mode{};
    cfmakeraw(&mode);
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, &mode, &size);
    if (pid == 0) {
        setenv("TERM", term.c_str(), 1);
        std::vector<char*> argv = {const_cast<char*>(path.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    PtyRun run;
    if (pid < 0) return run;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd fd{master, POLLIN, 0};
        const int ready = poll(&fd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            run.out.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // EIO: every holder of the terminal's other side has closed it
    }
    close(master);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}

bool HasControls(const std::string& text) {
    return text.find('\x1b') != std::string::npos || text.find('\r') != std::string::npos;
}

TEST_F(CliEndToEnd, ProgressIsRedrawnOnlyWhereATerminalCanRedrawIt) {
    // Two fresh units for each run.
    StartSim({"--unit", "A1:bootloader", "--unit", "A2:bootloader", "--unit", "B1:bootloader",
              "--unit", "B2:bootloader", "--unit", "C1:bootloader", "--unit", "C2:bootloader"});
    auto args = [this](const std::string& units) {
        return std::vector<std::string>{"update",    "--device", units + "1",     "--device",
                                        units + "2", "--yes",    "--conmon-port", sim.port()};
    };

    const PtyRun terminal = RunOnTerminal(REFLASHER_CLI, args("A"), "xterm", kRunLimitMs);
    EXPECT_EQ(terminal.exitCode, 0) << terminal.out;
    EXPECT_NE(terminal.out.find("\x1b[K"), std::string::npos) << terminal.out;
    EXPECT_NE(terminal.out.find('\r'), std::string::npos) << terminal.out;

    const PtyRun dumb = RunOnTerminal(REFLASHER_CLI, args("B"), "dumb", kRunLimitMs);
    EXPECT_EQ(dumb.exitCode, 0) << dumb.out;
    EXPECT_FALSE(HasControls(dumb.out)) << dumb.out;
    // The plain lines: each step once, a line per tenth of the image, each unit's end.
    EXPECT_NE(dumb.out.find("B1: Application\n"), std::string::npos) << dumb.out;
    EXPECT_NE(dumb.out.find("B2: 6249/6249 (100%)\n"), std::string::npos) << dumb.out;
    EXPECT_NE(dumb.out.find("Overall: success (exit code 0)\n"), std::string::npos) << dumb.out;
    EXPECT_LT(std::count(dumb.out.begin(), dumb.out.end(), '\n'), 60) << dumb.out;

    const ProcessOutput pipe = RunProgram(REFLASHER_CLI, args("C"), kRunLimitMs);
    EXPECT_EQ(pipe.exitCode, 0) << pipe.out << pipe.err;
    EXPECT_FALSE(HasControls(pipe.out)) << pipe.out;
    EXPECT_FALSE(HasControls(pipe.err)) << pipe.err;
    EXPECT_NE(pipe.out.find("C2: 6249/6249 (100%)\n"), std::string::npos) << pipe.out;
}

}  // namespace
