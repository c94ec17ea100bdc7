#include "cli/child_pipes.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

bool SpawnWithPipes(const std::string& program, const std::vector<std::string>& args, pid_t* pid,
                    int* outFd, int* errFd, std::string* error) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        close(out[0]);
        close(out[1]);
        return false;
    }
    std::string name = "reflasher-cli";
    std::vector<std::string> copies = args;
    std::vector<char*> argv{name.data()};
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    const int rc = posix_spawn(pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        *error = "cannot start " + program + ": " + std::strerror(rc);
        return false;
    }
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
