/*
 * Wraps POSIX calls for non-blocking, close-on-exec IPv4 UDP sockets, converting host-byte-order
 * addresses and ports through MakeAddress. The two open functions share OpenUdp and FailClose, so
 * a failed connect or bind closes the socket and leaves *fd at -1. Each call returns 0 or an errno
 * value. UdpRecv is UdpRecvFrom without the sender.
 */
#include "platform/udp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

sockaddr_in MakeAddress(std::uint32_t address, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(port);
    return sa;
}

int OpenUdp(int* fd) {
    *fd = -1;
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return errno;
    *fd = s;
    return 0;
}

int FailClose(int* fd) {
    // errno is saved before close, which may overwrite it, so the caller sees why connect or bind
    // failed.
    const int err = errno;
    close(*fd);
    *fd = -1;
    return err;
}

}  // namespace

int UdpOpenConnected(std::uint32_t address, std::uint16_t port, int* fd) {
    if (const int err = OpenUdp(fd)) return err;
    const sockaddr_in sa = MakeAddress(address, port);
    if (connect(*fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return FailClose(fd);
    return 0;
}

int UdpOpenBound(std::uint32_t address, std::uint16_t port, int* fd) {
    if (const int err = OpenUdp(fd)) return err;
    const sockaddr_in sa = MakeAddress(address, port);
    if (bind(*fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return FailClose(fd);
    return 0;
}

// After binding to port 0, this reads the port the kernel chose.
int UdpLocalPort(int fd, std::uint16_t* port) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return errno;
    *port = ntohs(sa.sin_port);
    return 0;
}

int UdpSend(int fd, const void* data, std::size_t len) {
    // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE.
    return send(fd, data, len, MSG_NOSIGNAL) < 0 ? errno : 0;
}

int UdpSendTo(int fd, const void* data, std::size_t len, std::uint32_t address,
              std::uint16_t port) {
    const sockaddr_in sa = MakeAddress(address, port);
    const ssize_t n =
        sendto(fd, data, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    return n < 0 ? errno : 0;
}

int UdpRecvFrom(int fd, void* buf, std::size_t cap, std::size_t* got, std::uint32_t* address,
                std::uint16_t* port) {
    *got = 0;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // MSG_TRUNC makes the call return the datagram's real size, so a cut can be told apart.
    const ssize_t n = recvfrom(fd, buf, cap, MSG_TRUNC, reinterpret_cast<sockaddr*>(&sa), &len);
    if (n < 0) return errno;
    // The sender's address and port are optional outputs; UdpRecv passes null for both.
    if (address) *address = ntohl(sa.sin_addr.s_addr);
    if (port) *port = ntohs(sa.sin_port);
    // Example: a 1500-byte datagram read with cap 1024 returns n = 1500, so *got becomes 1024 and
    // the result is EMSGSIZE.
    if (static_cast<std::size_t>(n) > cap) {
        *got = cap;
        return EMSGSIZE;
    }
    *got = static_cast<std::size_t>(n);
    return 0;
}

int UdpRecv(int fd, void* buf, std::size_t cap, std::size_t* got) {
    return UdpRecvFrom(fd, buf, cap, got, nullptr, nullptr);
}

void SocketClose(int fd) {
    if (fd >= 0) close(fd);
}
