/*
 * Runs `openssl s_server` with pipes on its standard streams and reads its output until it names
 * the port it accepted on, so tests can point a client at a TLS server of another implementation.
 * The constructor wires the pipes, spawns, then blocks in readPort until the port shows or the
 * wait ends. port() stays 0 when a pipe, the spawn or that wait fails, so callers check it and
 * show output() to say why.
 */
#pragma once

// `openssl s_server` as an independent TLS peer: started on a free loopback port with a given
// certificate and key (PEM files), serving one connection; killed and reaped on destruction.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

class OpensslServer {
  public:
    OpensslServer(const std::string& cert, const std::string& key) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard error shares the standard output pipe, so complaints about the certificate or
        // key land in output() beside the ACCEPT line.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                         cert,      "-key",     key,       "-naccept",    "1"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        // Without closing its own copy of the write end, the parent would never see end of input
        // on stdout_ once the child exits.
        close(out[1]);
        stdin_ = in[1];  // held open: s_server ends when its input does
        stdout_ = out[0];
        readPort();
    }
    ~OpensslServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (stdin_ >= 0) close(stdin_);
        if (stdout_ >= 0) close(stdout_);
    }
    std::uint16_t port() const { return port_; }
    const std::string& output() const { return output_; }

  private:
    // Waits (at most 10 s) for the line "ACCEPT 127.0.0.1:<port>".
    void readPort() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
            const std::size_t at = output_.find("ACCEPT 127.0.0.1:");
            const std::size_t eol = at == std::string::npos ? at : output_.find('\n', at);
            if (eol != std::string::npos) {
                port_ = static_cast<std::uint16_t>(std::atoi(output_.c_str() + at + 17));
                return;
            }
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buffer[512];
            const ssize_t n = read(stdout_, buffer, sizeof buffer);
            // End of input or a read error means the child closed its output, so the port stays 0.
            if (n <= 0) return;
            output_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    std::uint16_t port_ = 0;
    std::string output_;
};
