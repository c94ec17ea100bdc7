#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dante/conmon/conmon_message.h"
#include "dante/conmon/local_events.h"
#include "dante/conmon/local_message.h"

class SimulatedUnit;

// The local ConMon service as the updater meets it, on UDP 127.0.0.1: it answers Connect,
// NULL, Register, Subscribe and Send Message, delivers control messages to the simulated units
// it hosts (by device name, without regard to case) and pushes their answers as status
// messages to every client registered for remote status messages and subscribed to the unit.
// The answers of a unit travel in the same frame envelope (id, length, payload, CRC-32) as the
// control messages that reach it.
//
// One thread of its own owns the socket; every public function is thread-safe.

struct ConMonServiceOptions {
    std::uint16_t port = 8900;  // 0: any free port (see port())
    // The newest protocol version the service speaks. A client asking for a newer one gets the
    // answer older services give (status Invalid size) and is expected to ask again in this one.
    std::uint16_t version = kLocalVersionCurrent;
    std::uint16_t capabilities = kCapabilityNoResponse;
    std::string computerName = "reflasher-host";
    std::string dnsDomainName = "local.";
    DeviceIdentity identity{{0x00, 0x1D, 0xC1, 0xFF, 0xFE, 0x00, 0x00, 0x01}, 0x0101};
    // Reported in the Connect response and in Networks Changed events; empty: the first
    // interface of this machine that is up (the loopback when there is no other).
    std::vector<LocalNetwork> networks;
    // Unit answers as Named Channel Messages (with the unit's name) instead of Channel Messages.
    bool namedEvents = false;
    // One line per datagram received and sent, on standard error.
    bool log = false;
};

// Misbehaviour on demand; change it at any time with setFaults().
struct ConMonServiceFaults {
    bool silent = false;            // take every datagram, answer nothing, push nothing
    bool rejectConnect = false;     // answer every Connect with status Invalid size
    std::uint32_t dropAnswers = 0;  // drop the next n unit answers (kAlwaysDrop: all)
    std::uint32_t answerDelayMs = 0;
    // Before every n-th unit answer, send each connected client one malformed datagram
    // (cycling through the kinds of MalformedKind).
    std::uint32_t malformedEvery = 0;
    // Acceptances lost on the way: of every `dropAcceptanceEvery`-th Send Message, the message is
    // delivered but its acceptance is never sent, until `dropAcceptances` have been dropped.
    std::uint32_t dropAcceptances = 0;
    std::uint32_t dropAcceptanceEvery = 7;
};
inline constexpr std::uint32_t kAlwaysDrop = 0xFFFFFFFF;

enum class MalformedKind : int {
    Short,              // 6 bytes, no whole header
    BadVersion,         // version 0x0900
    LengthMismatch,     // length field one less than the datagram
    EventAsRequest,     // a Channel Message with kind Request
    CutChannelMessage,  // embedded message longer than the event
    kCount,
};

struct ConMonServiceStats {
    std::uint32_t received = 0;
    std::uint32_t sent = 0;      // datagrams sent, to all clients
    std::uint32_t invalid = 0;   // failed validation, answered with its status
    std::uint32_t connects = 0;  // accepted
    std::uint32_t connectsRejected = 0;
    std::uint32_t disconnects = 0;
    std::uint32_t keepalives = 0;
    std::uint32_t registers = 0;
    std::uint32_t subscribes = 0;
    std::uint32_t sendMessages = 0;  // accepted for delivery
    std::uint32_t acceptancesDropped = 0;
    std::uint32_t delivered = 0;    // frames handed to a unit
    std::uint32_t answersSent = 0;  // unit answers pushed (per client)
    std::uint32_t answersDropped = 0;
    std::uint32_t clients = 0;  // connected now
    std::map<std::uint16_t, std::uint32_t> byOpcode;
};

class ConMonService {
  public:
    explicit ConMonService(ConMonServiceOptions options = {});
    ~ConMonService();
    ConMonService(const ConMonService&) = delete;
    ConMonService& operator=(const ConMonService&) = delete;

    // Binds 127.0.0.1:port and starts the thread. False (with errno in `error`) when the port
    // cannot be bound.
    bool start(int* error = nullptr);
    void stop();
    std::uint16_t port() const;

    // Hosts a unit under a device name with its identity. A client already subscribed to that
    // name learns the identity through a Subscriptions Changed event.
    void addUnit(const std::string& name, const DeviceIdentity& identity,
                 std::shared_ptr<SimulatedUnit> unit);

    void setFaults(const ConMonServiceFaults& faults);
    ConMonServiceFaults faults() const;

    // Closes the socket and forgets every client (done when this returns); after `downMs` the
    // service listens again.
    // While it is down, clients see their datagrams refused.
    void restart(std::uint32_t downMs);

    // Sends raw bytes to every connected client (malformed datagrams, hand-made events).
    void sendToClients(const std::vector<std::uint8_t>& bytes);
    void sendMalformed(MalformedKind kind);
    // Events of the service itself, to every connected client.
    void pushNetworksChanged(const std::vector<LocalNetwork>& networks);
    void pushDeviceNameChanged(const std::string& name);

    ConMonServiceStats stats() const;
    // Every datagram received, in order (bounded to the latest 4096).
    std::vector<std::vector<std::uint8_t>> received() const;
    // Waits until `done(stats)` holds, at most `timeoutMs`; false on time-out.
    bool waitFor(const std::function<bool(const ConMonServiceStats&)>& done,
                 std::uint32_t timeoutMs) const;

    struct Impl;

  private:
    void run();

    std::unique_ptr<Impl> impl_;
    std::thread thread_;
};
