#include "cli/ddm_password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace {

void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

bool ReadLineWithoutEcho(int fd, int promptFd, const std::string& prompt, std::string* line) {
    termios saved{};
    const bool terminal = ::isatty(fd) && ::tcgetattr(fd, &saved) == 0;
    // Echo goes off, and whatever was typed too early is dropped, before the prompt shows: an
    // answer typed the moment the prompt appears (a quick hand, a script) is then read, not
    // flushed away with the earlier input, which would leave the read waiting for ever.
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    WriteAll(promptFd, prompt);
    line->clear();
    bool any = false;
    char c = 0;
    while (::read(fd, &c, 1) == 1) {
        any = true;
        if (c == '\n') break;
        line->push_back(c);
    }
    if (terminal) ::tcsetattr(fd, TCSAFLUSH, &saved);
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return any;
}

bool ReadDdmPassword(const std::string& user, std::string* password, std::string* error) {
    if (const char* given = std::getenv(kDdmPasswordVariable)) {
        *password = given;
        return true;
    }
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0) {
        *error = std::string("no password: set ") + kDdmPasswordVariable + " or run on a terminal";
        return false;
    }
    const bool read = ReadLineWithoutEcho(tty, tty, "Password for " + user + ": ", password);
    ::close(tty);
    if (!read) {
        *error = "no password was typed";
        return false;
    }
    return true;
}
