#include "history/history_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "platform/private_folder.h"

namespace {

bool IsRegularFile(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// flock() that gives up after `wait`: tried without blocking, again every few milliseconds.
bool LockWithin(int fd, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        errno = EWOULDBLOCK;
    }
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

std::string HistoryPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/reflasher/history.jsonl";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/state/reflasher/history.jsonl";
    return {};
}

bool AppendHistory(const std::string& path, const HistoryEntry& entry, std::string* error,
                   std::chrono::milliseconds lockWait) {
    if (path.empty()) {
        *error = "no state folder (neither XDG_STATE_HOME nor HOME is set)";
        return false;
    }
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 &&
        !MakePrivateFolders(path.substr(0, slash), error))
        return false;
    // Read as well as written: the last byte tells whether the last line is whole.
    // Non-blocking: a FIFO (or anything else that could hold an open) in the history's place
    // must never hold up the update whose line this is.
    Fd file(
        open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600));
    if (file.get() < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!IsRegularFile(file.get())) {
        *error = path + ": not a regular file";
        return false;
    }
    // Everyone who appends takes the lock, so the size seen here is where this line starts. A
    // holder that never lets go costs this line, not the update.
    if (!LockWithin(file.get(), lockWait)) {
        *error = path + ": " +
                 (errno == EWOULDBLOCK ? "locked by another process for longer than " +
                                             std::to_string(lockWait.count()) + " ms"
                                       : std::string(std::strerror(errno)));
        return false;
    }
    struct stat before {};
    const bool sized = fstat(file.get(), &before) == 0;
    // A last line without its break (cut off by someone else's tool or crash) must not take
    // this line in as its own end.
    std::string line = EncodeHistoryEntry(entry) + '\n';
    char last = '\n';
    if (sized && before.st_size > 0 && pread(file.get(), &last, 1, before.st_size - 1) == 1 &&
        last != '\n')
        line.insert(line.begin(), '\n');
    ssize_t written;
    do {
        written = write(file.get(), line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(line.size())) return true;
    *error = path + ": " +
             (written < 0 ? std::strerror(errno) : std::string("the disk took part of the line"));
    // Take a partial line back: the next one would run on from it.
    if (written > 0 && sized && ftruncate(file.get(), before.st_size) != 0)
        *error += " (and the part written could not be taken back)";
    return false;
}

bool ReadHistoryFile(const std::string& path, HistoryRead* read, std::string* error) {
    *read = HistoryRead{};
    if (path.empty()) return true;
    Fd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) {
        if (errno == ENOENT) return true;
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!IsRegularFile(file.get())) {
        *error = path + ": not a regular file";
        return false;
    }
    read->found = true;
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = path + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    std::istringstream in(text);
    const bool found = read->found;
    *read = ReadHistory(in);
    read->found = found;
    return true;
}

HistoryRead ReadHistory(std::istream& in) {
    HistoryRead read;
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        HistoryEntry entry;
        // A line without its line break was cut off, even when what came through parses.
        const bool whole = !in.eof();
        if (whole && line.size() <= kMaxHistoryLineBytes && DecodeHistoryEntry(line, &entry)) {
            read.entries.push_back(entry);
        } else {
            // The lines after a damaged one are whole lines of their own: every append starts
            // on a line of its own.
            if (read.damagedLine == 0) read.damagedLine = number;
            ++read.linesSkipped;
        }
    }
    return read;
}
