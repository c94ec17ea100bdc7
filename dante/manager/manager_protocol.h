#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dante/manager/manager_bodies.h"
#include "dante/manager/manager_log.h"
#include "dante/manager/manager_message.h"
#include "dante/runtime/event_loop.h"

// The request/response layer under the manager client: one UDP socket to the manager service,
// a sequence counter, one request slot, keepalives and a server silence limit. It runs inside
// EventLoop passes with DanteLock held.

enum ProtocolState : int {
    kProtocolDisconnected = 0,
    kProtocolConnecting = 1,
    kProtocolConnected = 2,
    kProtocolDisconnecting = 3,
};

enum class ProtocolEventKind {
    StateChanged,  // `state` is the new protocol state
    Response,      // the request in the slot ended; `message` is null when nothing came back
    Event,         // an event message from the manager
};

struct ProtocolEvent {
    ProtocolEventKind kind = ProtocolEventKind::StateChanged;
    int state = kProtocolDisconnected;
    SdkError result = SdkError::SUCCESS;
    std::uint16_t requestOpcode = 0;
    std::uint16_t requestSequence = 0;
    // The message behind the event, when there is one.
    const ManagerHeader* message = nullptr;
    const std::uint8_t* body = nullptr;
    std::size_t bodySize = 0;
};

struct ProtocolClient;
using ProtocolEventFn = void (*)(ProtocolClient* client, const ProtocolEvent& event, void* context);

inline constexpr std::int64_t kKeepaliveIntervalUs = 10'000'000;
inline constexpr std::int64_t kSilenceLimitUs = 31'000'000;
// A silence timer that runs this late cannot tell whether the server went quiet.
inline constexpr std::int64_t kSilenceExcessiveDelayUs = 6'000'000;
// A request the manager never answers would block every later request for good; it ends
// with TIMEDOUT after this long.
inline constexpr std::int64_t kRequestTimeoutUs = 5'000'000;

struct ProtocolClient {
    EventLoop* loop = nullptr;
    int fd = -1;
    std::uint16_t protocol = kManagerProtocol;
    std::uint64_t deviceId = 0;
    std::uint16_t processId = 0;  // the socket's local UDP port
    int state = kProtocolDisconnected;
    std::uint16_t sequence = 0;  // of the last message sent

    struct Request {
        bool used = false;
        bool sent = false;
        std::uint16_t opcode = 0;
        std::uint16_t sequence = 0;
    } request;

    std::uint16_t keepaliveSequence = 0;
    bool keepaliveOutstanding = false;
    std::int64_t keepaliveIntervalUs = kKeepaliveIntervalUs;
    std::int64_t silenceLimitUs = kSilenceLimitUs;
    EventTimer* keepaliveTimer = nullptr;
    EventTimer* silenceTimer = nullptr;
    EventTimer* requestTimer = nullptr;
    // Set while the computer is asleep: a silence timer firing then says nothing about the server.
    bool asleep = false;

    std::array<std::uint8_t, kManagerMessageMax> receiveBuffer{};
    ProtocolEventFn onEvent = nullptr;
    void* context = nullptr;
    const ManagerLogSink* log = nullptr;
    const char* name = "cmm_client";
};

// Takes the connected, non-blocking socket (not its ownership), registers it for reading and
// creates the timers.
SdkError protocol_client_init(ProtocolClient* client, EventLoop* loop, int fd,
                              std::uint16_t processId, const ManagerLogSink* log);
// Sets the protocol number, the keepalive interval and the silence limit.
SdkError protocol_client_set_keepalives(ProtocolClient* client, std::uint16_t protocol,
                                        std::int64_t intervalUs, std::int64_t silenceUs);
// Unregisters the socket and releases the timers.
void protocol_client_stop(ProtocolClient* client);

// The single request slot. NOBUFS when it is taken.
SdkError protocol_client_take_request(ProtocolClient* client, std::uint16_t opcode);
void protocol_client_release_request(ProtocolClient* client);
// Sends the request in the slot: the header gets the next sequence number, the client's
// identity and the total length. Connect is allowed only when disconnected, anything else
// only when connected (INVALIDSTATE otherwise).
SdkError protocol_client_send_request(ProtocolClient* client, ManagerDatagram* message,
                                      std::size_t bodySize);
// Sends a disconnect request (if connected or connecting) and goes to state 0 at once.
SdkError protocol_client_disconnect(ProtocolClient* client);

// Socket and timer handlers (run by the EventLoop; exposed for tests).
void protocol_client_on_readable(EventLoop* loop, int fd, void* user);
