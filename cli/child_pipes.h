#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// The plumbing of the child processes of a fleet run.

// One pipe from a child, cut into lines.
struct LineStream {
    int fd = -1;
    std::string pending;    // bytes after the last newline
    bool overlong = false;  // dropping the rest of an overlong line
};

// A child's line is a few hundred bytes; anything longer is not one of ours and is dropped.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

// Starts `program` with `args` (argv[0] is "reflasher-cli"), its standard output and error into
// pipes whose read ends come back in `outFd` and `errFd`, its input from /dev/null. The pipes
// are closed on exec, so no other child inherits them. The child dies with the calling thread
// (SIGKILL when it ends; a parent already gone is noticed), starts with no signal blocked and
// the default handling of SIGINT, SIGTERM and SIGPIPE. A program that cannot be started is
// reported here, not as an exit code. `inheritFd`, when not -1, stays open in the child under
// the same number (the unit's lock, which the child holds on together with its parent).
bool SpawnWithPipes(const std::string& program, const std::vector<std::string>& args, pid_t* pid,
                    int* outFd, int* errFd, std::string* error, int inheritFd = -1);

// Reads what is there (one read) and hands every whole line to `take`; false at the end of
// the stream or on an error other than an interruption.
bool ReadLines(LineStream& stream, const std::function<void(const std::string&)>& take);
