#pragma once

#include <cstddef>
#include <cstdint>

#include "dante/runtime/sdk_error.h"

// UDP sockets to the local Dante services, with SdkError results as the Dante side's receive
// loops expect them:
//   - nothing waiting to be read: TIMEDOUT ("nothing more to read");
//   - the service's port is closed (ICMP port-unreachable, ECONNREFUSED on Linux): CONNRESET,
//     the connection-reset signal the clients act on;
//   - a datagram longer than the buffer: MSGSIZE (the buffer holds its first bytes).

// A non-blocking IPv4 UDP socket connected to 127.0.0.1:port.
SdkError sdk_udp_open_loopback(std::uint16_t port, int* fd);
SdkError sdk_udp_local_port(int fd, std::uint16_t* port);
SdkError sdk_udp_send(int fd, const void* data, std::size_t len);
SdkError sdk_udp_recv(int fd, void* buf, std::size_t cap, std::size_t* got);
void sdk_socket_close(int fd);
