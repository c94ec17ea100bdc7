/*
 * Wraps the platform's UDP calls for loopback sockets to the local Dante services and turns their
 * errno results into SdkError values. Send and receive go through FromSocketErrno, so a closed
 * service port shows up as CONNRESET, while opening and the port lookup use the plain errno
 * mapping.
 */
#include "dante/runtime/sdk_socket.h"

#include <cerrno>

#include "platform/udp_socket.h"

namespace {

// Linux reports the service's closed port as ECONNREFUSED; the Dante clients know that signal
// as a connection reset.
SdkError FromSocketErrno(int err) {
    if (err == ECONNREFUSED) return SdkError::CONNRESET;
    return SdkErrorFromErrno(err);
}

}  // namespace

SdkError sdk_udp_open_loopback(std::uint16_t port, int* fd) {
    // A null out-pointer is refused before the platform is called.
    if (!fd) return SdkError::INVALIDPARAMETER;
    return SdkErrorFromErrno(UdpOpenConnected(kLoopbackAddress, port, fd));
}

SdkError sdk_udp_local_port(int fd, std::uint16_t* port) {
    if (!port) return SdkError::INVALIDPARAMETER;
    return SdkErrorFromErrno(UdpLocalPort(fd, port));
}

SdkError sdk_udp_send(int fd, const void* data, std::size_t len) {
    return FromSocketErrno(UdpSend(fd, data, len));
}

SdkError sdk_udp_recv(int fd, void* buf, std::size_t cap, std::size_t* got) {
    if (!got) return SdkError::INVALIDPARAMETER;
    return FromSocketErrno(UdpRecv(fd, buf, cap, got));
}

void sdk_socket_close(int fd) {
    SocketClose(fd);
}
