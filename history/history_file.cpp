#include "history/history_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Creates every folder of `path` up to its last slash.
bool MakeFolders(const std::string& path, std::string* error) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = folder + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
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

bool AppendHistory(const std::string& path, const HistoryEntry& entry, std::string* error) {
    if (path.empty()) {
        *error = "no state folder (neither XDG_STATE_HOME nor HOME is set)";
        return false;
    }
    if (!MakeFolders(path, error)) return false;
    const std::string line = EncodeHistoryEntry(entry) + '\n';
    Fd file(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (file.get() < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    // Everyone who appends takes the lock, so the size seen here is where this line starts.
    while (flock(file.get(), LOCK_EX) != 0)
        if (errno != EINTR) {
            *error = path + ": " + std::strerror(errno);
            return false;
        }
    struct stat before {};
    const bool sized = fstat(file.get(), &before) == 0;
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

HistoryRead ReadHistory(std::istream& in) {
    HistoryRead read;
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (read.damagedLine != 0) {
            ++read.linesSkipped;
            continue;
        }
        HistoryEntry entry;
        // A line without its line break was cut off, even when what came through parses.
        const bool whole = !in.eof();
        if (whole && line.size() <= kMaxHistoryLineBytes && DecodeHistoryEntry(line, &entry)) {
            read.entries.push_back(entry);
        } else {
            read.damagedLine = number;
            read.linesSkipped = 1;
        }
    }
    return read;
}
