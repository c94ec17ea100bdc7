/*
 * Checks whether the local ConMon service is there. It sends one header-only NULL request from a
 * connected loopback UDP socket, then waits until a deadline for any datagram that decodes as a
 * local message of a supported version with a matching length. The result is one of four classes:
 * answered, refused, silent or unreachable. LocalServiceProblem turns that class into the sentence
 * shown to the user. ProbeSocket ties the socket to the probe's scope, so every return closes it.
 */
#include "dante/conmon/service_probe.h"

#include <poll.h>

#include <cerrno>
#include <chrono>

#include "dante/conmon/conmon_client.h"
#include "dante/conmon/local_message.h"
#include "platform/udp_socket.h"

// The header keeps its own copy of the port so it stays free of the message definitions. This
// check keeps the two values from drifting apart.
static_assert(kLocalConMonServicePort == kLocalServicePort);

namespace {

// Closes the probe's socket on every way out.
class ProbeSocket {
  public:
    ~ProbeSocket() {
        if (fd >= 0) SocketClose(fd);
    }
    // -1 means no socket was opened, so the destructor closes nothing.
    int fd = -1;
};

}  // namespace

bool IsLocalServiceMessage(const std::uint8_t* data, std::size_t size) {
    LocalHeader header;
    // The header's length must equal the datagram's size. This rejects truncated or padded
    // datagrams even when their version is known.
    return DecodeLocalHeader(data, size, header) && header.version >= kLocalVersionMin &&
           header.version <= kLocalVersionMax && header.length == size;
}

LocalServiceAnswer ProbeLocalConMonService(std::uint16_t port, std::uint32_t waitMs) {
    ProbeSocket socket;
    // The socket is connected so that a refusal on loopback comes back as ECONNREFUSED from a
    // later send or receive. That is how Refused is detected.
    if (UdpOpenConnected(kLoopbackAddress, port, &socket.fd) != 0)
        return LocalServiceAnswer::Unreachable;
    // A NULL request: the service answers every request that does not ask it not to, and this
    // one changes nothing there.
    std::uint8_t request[kLocalHeaderSize];
    PutLocalHeader(request, kLocalVersionCurrent, kLocalHeaderSize, 1, kOpNull, kLocalRequest);
    const int sent = UdpSend(socket.fd, request, sizeof request);
    if (sent == ECONNREFUSED) return LocalServiceAnswer::Refused;
    if (sent != 0) return LocalServiceAnswer::Unreachable;

    using Clock = std::chrono::steady_clock;
    // The wait runs to one fixed deadline rather than a timeout for each poll, so stray datagrams
    // and EINTR cannot stretch it. With waitMs 1000 and a stray datagram at 300 ms, the next poll
    // waits about 700 ms.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(waitMs);
    std::uint8_t reply[kLocalBufferSize];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        // duration_cast truncates, so less than 1 ms left counts as 0 and ends the wait as Silent.
        // A waitMs of 0 returns Silent without polling.
        if (left <= 0) return LocalServiceAnswer::Silent;
        pollfd ready{socket.fd, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left));
        // An interrupted poll is retried; any other poll error means the socket cannot be used.
        if (polled < 0 && errno != EINTR) return LocalServiceAnswer::Unreachable;
        // A timeout (0) loops back, recomputes what is left and ends as Silent there.
        if (polled <= 0) continue;
        std::size_t got = 0;
        const int received = UdpRecv(socket.fd, reply, sizeof reply, &got);
        // The refusal can also surface only on the receive, after the send succeeded.
        if (received == ECONNREFUSED) return LocalServiceAnswer::Refused;
        if (received == 0 && IsLocalServiceMessage(reply, got)) return LocalServiceAnswer::Answers;
        // Anything else (a stray or malformed datagram, a spurious wake-up): keep waiting.
    }
}

std::string LocalServiceProblem(LocalServiceAnswer answer, std::uint16_t port) {
    const std::string where = "127.0.0.1 port " + std::to_string(port);
    switch (answer) {
        case LocalServiceAnswer::Answers:
            // The empty text is how callers tell that there is nothing to report.
            return {};
        case LocalServiceAnswer::Refused:
            return "The local Dante ConMon service does not answer: nothing listens on " + where +
                   ". Is the Dante software running?";
        case LocalServiceAnswer::Silent:
            return "The local Dante ConMon service does not answer on " + where + ".";
        case LocalServiceAnswer::Unreachable:
            break;
    }
    // Unreachable breaks out of the switch to this text, as does any value outside the enum.
    return "The local Dante ConMon service on " + where + " cannot be reached.";
}
