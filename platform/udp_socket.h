#pragma once

#include <cstddef>
#include <cstdint>

// Thin POSIX UDP helpers. Every function returns 0 or the errno value of the failure, so that
// callers can map it to their own result codes. Addresses are IPv4 in host byte order.

inline constexpr std::uint32_t kLoopbackAddress = 0x7F000001u;  // 127.0.0.1

// A non-blocking IPv4 UDP socket connected to address:port. On a connected UDP socket Linux
// reports an ICMP port-unreachable from the peer as ECONNREFUSED on a later send or receive.
int UdpOpenConnected(std::uint32_t address, std::uint16_t port, int* fd);
// A non-blocking IPv4 UDP socket bound to address:port (port 0: any free port).
int UdpOpenBound(std::uint32_t address, std::uint16_t port, int* fd);
int UdpLocalPort(int fd, std::uint16_t* port);

int UdpSend(int fd, const void* data, std::size_t len);
int UdpSendTo(int fd, const void* data, std::size_t len, std::uint32_t address, std::uint16_t port);
// One datagram. EAGAIN when nothing is waiting. A datagram longer than `cap` fills the buffer,
// sets *got to cap and returns EMSGSIZE (the rest of it is lost, as the socket API does).
int UdpRecv(int fd, void* buf, std::size_t cap, std::size_t* got);
int UdpRecvFrom(int fd, void* buf, std::size_t cap, std::size_t* got, std::uint32_t* address,
                std::uint16_t* port);

void SocketClose(int fd);
