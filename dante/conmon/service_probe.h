#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A look at the local Dante ConMon service, apart from any ConMon client: one NULL request from
// a socket of its own, and a bounded wait for anything valid coming back. Without the service
// every unit looks missing (no answer, "Not found"); this tells the two apart, so that both
// fronts can say which one it is.

enum class LocalServiceAnswer {
    Answers,      // a valid local message came back
    Refused,      // nothing listens on the port (the system refused the datagram)
    Silent,       // something took the request but sent nothing valid back in time
    Unreachable,  // no socket could be opened or the request could not be sent
};

// Where the Dante software's local ConMon service listens on 127.0.0.1 (as the ConMon client's
// own default; this header stays free of the message definitions, which clash with the
// manager's in a file that needs both).
inline constexpr std::uint16_t kLocalConMonServicePort = 8900;

// How long a probe waits for the service. It answers on loopback within microseconds; this only
// allows for a loaded computer.
inline constexpr std::uint32_t kLocalServiceProbeWaitMs = 1000;

// Sends the probe to 127.0.0.1:`port` and waits at most `waitMs` for an answer.
LocalServiceAnswer ProbeLocalConMonService(std::uint16_t port,
                                           std::uint32_t waitMs = kLocalServiceProbeWaitMs);

// Whether these bytes are a valid local message: a header of a known protocol version whose
// length is the datagram's. Anything else from the port is no sign of the service.
bool IsLocalServiceMessage(const std::uint8_t* data, std::size_t size);

// What to tell the user; empty when the service answers.
std::string LocalServiceProblem(LocalServiceAnswer answer, std::uint16_t port);

// Added to that in a managed Dante domain, where one might expect the Domain Manager to stand in
// for the service: it cannot. Every ConMon message that goes to a unit through the Domain Manager
// carries this computer's Dante identity (device id and process id) as its sender, and only the
// service's answer to the client's connection gives it; a client therefore connects to the
// service before anything else. Where the domain uses local DNS-SD too, the service also reaches
// the units the Domain Manager does not know.
inline constexpr char kLocalServiceInManagedDomain[] =
    "A managed Dante domain needs it too: it gives this computer its Dante identity, which "
    "every message to a unit through the Domain Manager carries as its sender.";
