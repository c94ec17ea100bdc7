#include "fronts/unit_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/printable_text.h"
#include "platform/private_folder.h"

namespace {

// What a holder writes into its lock file; a refused program shows at most this much of it.
constexpr std::size_t kHolderBytes = 96;

std::string ReadHolder(int fd) {
    char bytes[kHolderBytes];
    const ssize_t n = pread(fd, bytes, sizeof bytes, 0);
    std::string holder;
    for (ssize_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n') break;
        // Written by another program of ours, but a file is a file: keep it printable.
        holder += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return holder;
}

void WriteHolder(int fd, std::string_view operation) {
    std::string text = "process " + std::to_string(getpid());
    if (!operation.empty()) text += ", " + std::string(operation);
    text += '\n';
    // Only a courtesy for whoever is refused: the lock itself is the flock.
    if (ftruncate(fd, 0) == 0) {
        const ssize_t written = pwrite(fd, text.data(), text.size(), 0);
        static_cast<void>(written);
    }
}

// Opens the lock file without following a link and without waiting on anything that is not
// a plain file (a FIFO put there would block a plain open for good).
int OpenLockFile(const std::string& path, std::string* error) {
    const int fd =
        open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = path + ": not a regular file";
        close(fd);
        return -1;
    }
    return fd;
}

bool LockNow(int fd, UnitLock::Use use = UnitLock::Use::Exclusive) {
    const int mode = use == UnitLock::Use::Shared ? LOCK_SH : LOCK_EX;
    int result;
    do {
        result = flock(fd, mode | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

}  // namespace

std::string UnitLockFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return std::string(runtime) + "/reflasher/units";
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/reflasher/units";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/state/reflasher/units";
    return {};
}

std::string UnitLockFileName(std::string_view device) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string name;
    for (const char ch : device) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'Z') {
            name += static_cast<char>(c - 'A' + 'a');
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            name += static_cast<char>(c);
        } else {
            name += '%';
            name += kHex[c >> 4];
            name += kHex[c & 0xF];
        }
    }
    return name + ".lock";
}

bool SameUnitName(std::string_view a, std::string_view b) {
    return UnitLockFileName(a) == UnitLockFileName(b);
}

UnitLock UnitLock::Take(std::string_view device, std::string_view operation,
                        const std::string& folder, Use use) {
    UnitLock lock;
    const std::string where = folder.empty() ? UnitLockFolder() : folder;
    if (where.empty()) {
        lock.state_ = State::Unavailable;
        lock.error_ =
            "no folder for lock files (none of XDG_RUNTIME_DIR, XDG_STATE_HOME and HOME "
            "is set)";
        return lock;
    }
    if (!MakePrivateFolders(where, &lock.error_)) {
        lock.state_ = State::Unavailable;
        return lock;
    }
    const int fd = OpenLockFile(where + "/" + UnitLockFileName(device), &lock.error_);
    if (fd < 0) {
        lock.state_ = State::Unavailable;
        return lock;
    }
    if (LockNow(fd, use)) {
        lock.state_ = State::Held;
        lock.fd_ = fd;
        // Sharers write too: whoever they refuse should read a holder that is there now.
        WriteHolder(fd, operation);
        return lock;
    }
    const int why = errno;
    if (why == EWOULDBLOCK) {
        lock.state_ = State::Busy;
        lock.holder_ = ReadHolder(fd);
    } else {
        lock.state_ = State::Unavailable;
        lock.error_ =
            std::string("locking ") + UnitLockFileName(device) + ": " + std::strerror(why);
    }
    close(fd);
    return lock;
}

UnitLock UnitLock::Adopt(int fd, std::string_view device, std::string_view operation,
                         const std::string& folder) {
    const std::string where = folder.empty() ? UnitLockFolder() : folder;
    struct stat handed {};
    struct stat named {};
    // The descriptor must be the very file this unit's lock lives in: a lock on another unit's
    // file (or on nothing) handed down by mistake must not let this one through.
    const bool same = fd >= 0 && !where.empty() && fstat(fd, &handed) == 0 &&
                      S_ISREG(handed.st_mode) &&
                      lstat((where + "/" + UnitLockFileName(device)).c_str(), &named) == 0 &&
                      handed.st_dev == named.st_dev && handed.st_ino == named.st_ino;
    if (same) {
        const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        // Locking again through the description that holds the lock succeeds; through any
        // other, only when nobody holds it. Always exclusive: a shared lock asked through the
        // parent's description would turn the parent's own lock into a shared one.
        if (own >= 0 && LockNow(own)) {
            UnitLock lock;
            lock.state_ = State::Held;
            lock.fd_ = own;
            return lock;
        }
        if (own >= 0) close(own);
    }
    return Take(device, operation, folder);
}

UnitLock::~UnitLock() {
    release();
}

UnitLock::UnitLock(UnitLock&& other) noexcept
    : state_(other.state_),
      fd_(other.fd_),
      holder_(std::move(other.holder_)),
      error_(std::move(other.error_)) {
    other.state_ = State::None;
    other.fd_ = -1;
}

UnitLock& UnitLock::operator=(UnitLock&& other) noexcept {
    if (this != &other) {
        release();
        state_ = other.state_;
        fd_ = other.fd_;
        holder_ = std::move(other.holder_);
        error_ = std::move(other.error_);
        other.state_ = State::None;
        other.fd_ = -1;
    }
    return *this;
}

void UnitLock::release() {
    // Closing the last descriptor of the open file releases the flock; the file stays for the
    // next holder (removing it would race with one that has just opened it).
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (state_ == State::Held) state_ = State::None;
}

std::string UnitBusyReason(const UnitLock& lock) {
    std::string reason = "busy: another reflasher on this computer is working on it";
    if (!lock.holder().empty()) reason += " (" + lock.holder() + ")";
    return reason;
}

std::string UnitBusyMessage(std::string_view device, const UnitLock& lock) {
    return PrintableText(device) + " is " + UnitBusyReason(lock) +
           ". Nothing was sent to it; try again when that has ended.";
}
