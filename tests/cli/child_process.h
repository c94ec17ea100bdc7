// Runs the built programs as separate processes for the end-to-end tests: reflasher-cli with
// its output captured, and reflasher-sim on free ports until the test stops it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/child_pipes.h"

struct ProcessOutput {
    int exitCode = -1;  // -1: killed or never started
    std::string out;
    std::string err;
};

// A child with its standard output and error in pipes and its input from /dev/null.
class ChildProcess {
  public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {outFd_, errFd_})
            if (fd >= 0) close(fd);
    }

    // A process started again begins with no output: waits and port lookups read its own.
    bool start(const std::string& path, const std::vector<std::string>& args) {
        output_ = ProcessOutput{};
        std::string error;
        if (SpawnWithPipes(path, args, &pid_, &outFd_, &errFd_, &error)) return true;
        pid_ = -1;
        return false;
    }

    // Reads output until `done(out)` holds, both pipes end, or `limitMs` passes.
    template <class Done>
    bool readUntil(Done done, int limitMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (!done(output_.out) && (outFd_ >= 0 || errFd_ >= 0)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return false;
            std::vector<pollfd> fds;
            if (outFd_ >= 0) fds.push_back({outFd_, POLLIN, 0});
            if (errFd_ >= 0) fds.push_back({errFd_, POLLIN, 0});
            if (poll(fds.data(), fds.size(), static_cast<int>(left)) <= 0) continue;
            for (const pollfd& p : fds) {
                if (p.revents == 0) continue;
                char buffer[4096];
                const ssize_t n = read(p.fd, buffer, sizeof buffer);
                const bool isOut = p.fd == outFd_;
                if (n > 0) {
                    (isOut ? output_.out : output_.err).append(buffer, static_cast<std::size_t>(n));
                } else {
                    close(p.fd);
                    (isOut ? outFd_ : errFd_) = -1;
                }
            }
        }
        return done(output_.out);
    }

    // Reads everything and waits for the end, at most `limitMs` (then the child is killed).
    ProcessOutput finish(int limitMs) {
        readUntil([](const std::string&) { return false; }, limitMs);
        if (pid_ > 0) {
            if (outFd_ >= 0 || errFd_ >= 0) kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
            output_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return output_;
    }

    const std::string& output() const { return output_.out; }

    void signal(int number) {
        if (pid_ > 0) kill(pid_, number);
    }

    // Stops reading its standard output, as a reader such as `head` that has had enough.
    void closeOutput() {
        if (outFd_ >= 0) close(outFd_);
        outFd_ = -1;
    }

    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    ProcessOutput output_;
};

// Runs a program to its end, at most `limitMs`.
inline ProcessOutput RunProgram(const std::string& path, const std::vector<std::string>& args,
                                int limitMs) {
    ChildProcess child;
    if (!child.start(path, args)) return {};
    return child.finish(limitMs);
}

// reflasher-sim on free ports with the given units and options.
class SimProcess {
  public:
    // `logFile`: log every datagram there (else it logs none).
    bool start(const std::vector<std::string>& unitArgs, const std::string& logFile = "") {
        std::vector<std::string> args = {"--conmon-port", "0", "--manager-port", "0"};
        if (logFile.empty()) args.push_back("--quiet");
        args.insert(args.end(), unitArgs.begin(), unitArgs.end());
        // The log goes to a file rather than a pipe that nobody would read during a run.
        const bool started =
            logFile.empty() ? child_.start(REFLASHER_SIM, args) : child_.start("/bin/sh", [&] {
                std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" 2>'" + logFile + "'",
                                                  REFLASHER_SIM};
                shell.insert(shell.end(), args.begin(), args.end());
                return shell;
            }());
        if (!started) return false;
        // The manager service starts last: once it is announced, every unit is there.
        const std::string ready = "ConMon manager service on";
        if (!child_.readUntil(
                [&](const std::string& out) { return out.find(ready) != std::string::npos; }, 5000))
            return false;
        const std::string& out = child_.output();
        const std::string marker = "local ConMon service on 127.0.0.1:";
        const std::size_t at = out.find(marker);
        if (at == std::string::npos) return false;
        port_ = std::stoi(out.substr(at + marker.size()));
        return port_ > 0;
    }
    std::string port() const { return std::to_string(port_); }
    // Stops it (SIGTERM) and returns all it printed, with the units' summary lines.
    ProcessOutput stop() {
        child_.signal(SIGTERM);
        return child_.finish(5000);
    }

  private:
    ChildProcess child_;
    int port_ = 0;
};
