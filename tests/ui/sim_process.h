/*
 * Runs reflasher-sim as a forked child with its standard output piped back, so a test can learn
 * the ports the simulator chose. start execs the binary at REFLASHER_SIM_PATH with the given
 * arguments. It then polls and reads the pipe for at most ten seconds, rescanning all text read so
 * far until both port markers parse into conmonPort and managerPort. stop sends SIGTERM, waits for
 * the child and closes the pipe, and the destructor calls it.
 */
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

// reflasher-sim as a child process on ports of its own choosing, which it announces on its
// standard output.
class SimProcess {
  public:
    ~SimProcess() { stop(); }

    // Starts the simulator and waits (bounded) until it has announced both services.
    bool start(std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0) return false;
        pid_ = fork();
        // On the child side, the pipe's write end becomes stdout so the simulator's announcements
        // reach the parent.
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv{const_cast<char*>(REFLASHER_SIM_PATH)};
            for (std::string& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only if execv fails; _exit keeps the child from going on to run the parent's
            // test code.
            _exit(127);
        }
        // The parent drops its write end, so read returns 0 once the child exits instead of
        // blocking.
        close(out[1]);
        out_ = out[0];
        if (pid_ < 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string text;
        while (conmonPort == 0 || managerPort == 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd wait{out_, POLLIN, 0};
            if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[512];
            ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) return false;
            text.append(buffer, static_cast<std::size_t>(n));
            // The whole text is rescanned on each pass because a marker or its number can be split
            // across two reads.
            conmonPort = PortAfter(text, "local ConMon service on 127.0.0.1:");
            managerPort = PortAfter(text, "ConMon manager service on 127.0.0.1:");
        }
        return true;
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        close(out_);
    }

    std::uint16_t conmonPort = 0;
    std::uint16_t managerPort = 0;

  private:
    static std::uint16_t PortAfter(const std::string& text, const std::string& marker) {
        auto at = text.find(marker);
        if (at == std::string::npos) return 0;
        auto end = text.find_first_not_of("0123456789", at + marker.size());
        if (end == std::string::npos) return 0;  // the number may not be complete yet
        return static_cast<std::uint16_t>(
            std::stoul(text.substr(at + marker.size(), end - at - marker.size())));
    }

    pid_t pid_ = -1;
    int out_ = -1;
};
