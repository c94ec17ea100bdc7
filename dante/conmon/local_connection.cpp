// The connection of a ConMonClient to the local ConMon service: one UDP socket connected to
// 127.0.0.1:8900, the automatic connection with keepalives, the silence time-out and
// reconnection, the numbering and matching of requests and the reading of what arrives.
#include <cstring>

#include "dante/conmon/byte_io.h"
#include "dante/conmon/client_internal.h"
#include "dante/conmon/conmon_log.h"
#include "dante/conmon/local_validate.h"
#include "dante/runtime/sdk_socket.h"

namespace {

constexpr std::uint16_t kVersionWithAutomatic = 0x1400;
const EventTime kConnectingTimeout{2, 0};
const EventTime kConnectedTimeout{10, 0};
const EventTime kReconnectDelay{5, 0};
const EventTime kKeepaliveInterval{3, 0};
const EventTime kOff{0, 0};

bool IsSet(EventTime t) { return t.sec != 0 || t.usec != 0; }

void Rearm(EventTimer* timer, EventTime interval, const char* which) {
    if (!IsSet(interval)) return;
    event_timer_arm_repeating(timer, interval);
    ConMonDebugLog("%s: re-armed, interval %lld.%06d s\n", which, static_cast<long long>(interval.sec),
                   static_cast<int>(interval.usec));
}

void RearmKeepalive(LocalConnection& l) { Rearm(l.keepaliveTimer, l.keepaliveInterval, "ccl_keepalive_timer"); }
void RearmConnectionTimer(LocalConnection& l) {
    Rearm(l.connectionTimer, l.connectionInterval, "ccl_connection_timer");
}

// The timers each state runs, both cancelled first.
void SetTimers(LocalConnection& l) {
    event_timer_cancel(l.keepaliveTimer);
    event_timer_cancel(l.connectionTimer);
    l.keepaliveInterval = kOff;
    l.connectionInterval = kOff;
    switch (l.state) {
    case CONNECTING:
        l.connectionInterval = kConnectingTimeout;
        break;
    case CONNECTED:
        l.connectionInterval = kConnectedTimeout;
        l.keepaliveInterval = kKeepaliveInterval;
        break;
    case RECONNECT_PENDING:
        l.connectionInterval = kReconnectDelay;
        break;
    case NO_CONNECTION:
        break;
    }
    RearmConnectionTimer(l);
    RearmKeepalive(l);
}

void ToState(ConMonClient* c, const char* cause, LocalConnectionState next, const char* reason, bool notify) {
    LocalConnection& l = c->local;
    LocalConnectionState old = l.state;
    l.state = next;
    ConMonLog("%s(%s): %s->%s (%s)\n", "conmon_client_local_to_state_inner", cause, conmon_client_state_name(old),
              conmon_client_state_name(next), reason);
    if (l.automatic) SetTimers(l);
    if (notify) conmon_client_on_state_notified(c);
}

SdkError Send(LocalConnection& l, const std::uint8_t* data, std::size_t length) {
    SdkError e = sdk_udp_send(l.socket, data, length);
    if (e == SdkError::SUCCESS) ++l.datagramsSent;
    return e;
}

std::uint16_t NextSequence(LocalConnection& l) {
    std::uint16_t sequence = l.nextSequence;
    l.nextSequence = sequence == 0xFFFF ? 1 : static_cast<std::uint16_t>(sequence + 1);
    return sequence;
}

void ReleaseOwn(LocalConnection& l) { l.own = PendingRequest{}; }

// Closes the socket; `sayGoodbye` sends a Disconnect first. The own entry goes with the socket:
// its Connect or NULL can never be answered on a new socket, and a busy entry would refuse the
// Connect of every later attempt.
void CloseSocket(ConMonClient* c, bool sayGoodbye) {
    LocalConnection& l = c->local;
    if (l.socket < 0) return;
    event_loop_remove_socket(c->loop, l.socket, SocketReadiness::Read);
    if (sayGoodbye) {
        std::uint8_t goodbye[kLocalHeaderSize];
        BuildHeaderOnlyRequest(goodbye, c->config.protocolVersion, kOpDisconnect);
        PutLe16(goodbye + 4, NextSequence(l));
        Send(l, goodbye, sizeof(goodbye));
    }
    sdk_socket_close(l.socket);
    l.socket = -1;
    ReleaseOwn(l);
}

// Sends what is in the request buffer through the connection's own entry (Connect, NULL).
SdkError SendOwn(ConMonClient* c, std::uint16_t length, ConMonCompletionFn completion) {
    LocalConnection& l = c->local;
    if (l.own.inUse) return SdkError::INVALIDSTATE;
    std::uint16_t sequence = NextSequence(l);
    PutLe16(c->requestBuffer + 4, sequence);
    SdkError e = Send(l, c->requestBuffer, length);
    if (e != SdkError::SUCCESS) return e;
    RearmKeepalive(l);
    l.own = PendingRequest{true, sequence, LocalHeaderOpcode(c->requestBuffer), completion};
    return SdkError::SUCCESS;
}

SdkError SendConnect(ConMonClient* c, ConMonCompletionFn completion) {
    if (c->local.own.inUse) return SdkError::INVALIDSTATE;
    std::memset(c->requestBuffer, 0, sizeof(c->requestBuffer));
    std::uint16_t length = BuildConnectRequest(c->requestBuffer, c->config.protocolVersion, c->config.name, true);
    return SendOwn(c, length, completion);
}

bool PreConnect(ConMonClient* c) {
    LocalConnection& l = c->local;
    if (!l.addressResolved) {
        l.serviceAddress = c->config.serviceAddress != 0 ? c->config.serviceAddress : 0x7F000001u;
        l.servicePort = c->config.servicePort != 0 ? c->config.servicePort : kLocalServicePort;
        if (l.serviceAddress != 0x7F000001u) {
            // The service is local by definition; the socket layer only reaches the loopback.
            ConMonLog("%s: Unknown address %u.%u.%u.%u port %u\n", "conmon_client_pre_connect",
                      l.serviceAddress >> 24, (l.serviceAddress >> 16) & 0xFF, (l.serviceAddress >> 8) & 0xFF,
                      l.serviceAddress & 0xFF, l.servicePort);
            return false;
        }
        l.addressResolved = true;
    }
    return true;
}

SdkError OpenSocket(ConMonClient* c) {
    static const char* kOp = "conmon_client_local_open_socket";
    LocalConnection& l = c->local;
    if (l.socket >= 0) {
        ConMonLog("%s: Already connected\n", kOp);
        return SdkError::ISCONN;
    }
    int fd = -1;
    SdkError e = sdk_udp_open_loopback(l.servicePort, &fd);
    if (e != SdkError::SUCCESS) {
        ConMonLog("%s: Error initialising socket\n", kOp);
        return e;
    }
    ConMonLog("%s: opened conmon client socket %d\n", kOp, fd);
    e = event_loop_add_socket(c->loop, fd, SocketReadiness::Read, ccl_handle_socket_event, c);
    if (e != SdkError::SUCCESS) {
        ConMonLog("%s: Could not add ConMon socket %d to event loop: %s (%d)\n", kOp, fd, SdkErrorName(e),
                  SdkErrorValue(e));
        sdk_socket_close(fd);
        return e;
    }
    l.socket = fd;
    e = SendConnect(c, nullptr);
    if (e != SdkError::SUCCESS) CloseSocket(c, false);
    return e;
}

bool Reconnect(ConMonClient* c) { return PreConnect(c) && OpenSocket(c) == SdkError::SUCCESS; }

// Returns true when the response led to a new Connect (the caller then leaves the connection
// timer alone).
bool OnConnectResponse(ConMonClient* c, PendingRequest* entry, const LocalHeader& h, const std::uint8_t* data,
                       std::size_t size) {
    static const char* kOp = "conmon_client_local_on_connect_response";
    LocalConnection& l = c->local;
    ConMonCompletionFn completion = entry->completion;
    if (h.kind == kLocalInvalidSize && c->config.protocolVersion >= kVersionWithAutomatic &&
        h.version < kVersionWithAutomatic) {
        // An older service: ask once more in its version and keep that version from now on.
        c->config.protocolVersion = h.version;
        ReleaseOwn(l);
        if (SendConnect(c, completion) == SdkError::SUCCESS) return true;
    }
    if (h.kind == kLocalResponse) {
        if (entry != &l.own) {
            ConMonLog("%s: connection handle mismatch, ignoring message!\n", kOp);
            conmon_client_complete(c, entry, SdkError::INVALIDDATA);
            return false;
        }
        conmon_client_set_ipc_connect_response_data(c, data, size);
    }
    ReleaseOwn(l);
    if (l.automatic) {
        if (h.kind == kLocalResponse) {
            ToState(c, kOp, CONNECTED, "auto-connection completed", true);
        } else {
            // The service refused us. A socket left open here would make every later attempt
            // stop at "Already connected"; closing it lets the reconnection start afresh.
            CloseSocket(c, false);
            ToState(c, kOp, RECONNECT_PENDING, "auto-connection failed", true);
        }
        return false;
    }
    if (h.kind == kLocalResponse) ToState(c, kOp, CONNECTED, "manual connection completed", true);
    if (completion != nullptr) completion(c, entry, LocalStatusToSdkError(h.kind));
    return false;
}

PendingRequest* FindEntry(ConMonClient* c, std::uint16_t sequence) {
    if (c->local.own.inUse && c->local.own.sequence == sequence) return &c->local.own;
    for (auto& entry : c->pending)
        if (entry.inUse && entry.sequence == sequence) return &entry;
    return nullptr;
}

void ProcessResponse(ConMonClient* c, const LocalHeader& h, const std::uint8_t* data, std::size_t size) {
    static const char* kOp = "process_local_message";
    PendingRequest* entry = FindEntry(c, h.sequence);
    if (entry == nullptr) {
        ConMonLog("%s: Unhandled response seqnum=0x%04x opcode=0x%04x\n", kOp, h.sequence, h.opcode);
        return;
    }
    if (entry->opcode != h.opcode) {
        ConMonLog("%s: Response seqnum=0x%04x has opcode 0x%04x, expected 0x%04x\n", kOp, h.sequence, h.opcode,
                  entry->opcode);
        conmon_client_complete(c, entry, SdkError::INVALIDDATA);
        return;
    }
    bool own = entry == &c->local.own;
    switch (h.opcode) {
    case kOpNull:
        if (own) {
            ReleaseOwn(c->local);
            return;
        }
        break;
    case kOpSetDanteDeviceName:
        if (h.kind == kLocalResponse) {
            ByteReader in(data, size);
            in.text(10, kLocalNameField, c->deviceName);
        }
        break;
    case kOpSubscribe:
        if (h.kind == kLocalResponse && size >= 11) {
            const ConMonSubscription* changed[kSubscriptionSlots];
            std::size_t count = 0;
            SdkError applied = conmon_client_apply_subscription_records(c, data, size, changed, &count);
            (void)applied;  // records applied before a failure stay; the request itself succeeded
            conmon_client_complete(c, entry, SdkError::SUCCESS);
            if (c->subscriptionsChanged != nullptr) c->subscriptionsChanged(c, count, changed);
            return;
        }
        break;
    case kOpEnableTxMetering:
        if (h.kind == kLocalResponse) c->txMetering = true;
        break;
    default:
        break;
    }
    if (own) return;  // the own entry holds Connect and NULL only
    conmon_client_complete(c, entry, LocalStatusToSdkError(h.kind));
}

void ProcessLocalMessage(ConMonClient* c, const std::uint8_t* data, std::size_t size) {
    std::uint16_t status = ValidateLocalMessage(data, size);
    if (status != 0) {
        ConMonLog("%s: Error validating: %s!\n", "process_local_message", LocalStatusName(status));
        return;
    }
    LocalHeader h;
    DecodeLocalHeader(data, size, h);
    if (h.kind == kLocalEvent) {
        conmon_client_handle_local_event_message(c, data, size);
    } else if (h.opcode == kOpConnect) {
        PendingRequest* entry = FindEntry(c, h.sequence);
        if (entry != nullptr && entry->opcode == kOpConnect) {
            if (OnConnectResponse(c, entry, h, data, size)) return;
        } else {
            ProcessResponse(c, h, data, size);
        }
    } else {
        ProcessResponse(c, h, data, size);
    }
    RearmConnectionTimer(c->local);
}

void OnSocketError(ConMonClient* c, SdkError error) {
    static const char* kOp = "conmon_client_local_on_socket_error";
    LocalConnection& l = c->local;
    if (l.state == CONNECTING)
        ConMonLog("%s: Got a CONNREFUSED while waiting for a connect response, aborting connect\n", kOp);
    if (l.state == CONNECTING || (l.state == CONNECTED && l.automatic)) {
        CloseSocket(c, false);
        conmon_client_clear_connection_data(c);
        ToState(c, kOp, RECONNECT_PENDING, "auto-connection disconnected", true);
        return;
    }
    ConMonLog("%s: Error reading local socket: %s\n", "conmon_client_process_sockets_inner",
              SdkErrorText(error, 0).c_str());
}

}  // namespace

std::uint16_t LocalHeaderOpcode(const std::uint8_t* data) { return static_cast<std::uint16_t>(data[6] | (data[7] << 8)); }

void ccl_init(ConMonClient* c) {
    LocalConnection& l = c->local;
    l.client = c;
    event_timer_new(c->loop, ccl_handle_send_keepalive, c, &l.keepaliveTimer);
    event_timer_new(c->loop, ccl_handle_connection_timeout, c, &l.connectionTimer);
}

void ccl_release(ConMonClient* c) {
    LocalConnection& l = c->local;
    CloseSocket(c, false);
    if (l.keepaliveTimer) event_timer_delete(l.keepaliveTimer);
    if (l.connectionTimer) event_timer_delete(l.connectionTimer);
    l.keepaliveTimer = l.connectionTimer = nullptr;
}

LocalConnectionState conmon_client_state(const ConMonClient* c) { return c->local.state; }

SdkError conmon_client_local_auto_connect(ConMonClient* c) {
    static const char* kOp = "conmon_client_local_auto_connect";
    LocalConnection& l = c->local;
    if (l.automatic) return SdkError::SUCCESS;
    if (l.state != NO_CONNECTION) return SdkError::INVALIDSTATE;
    l.automatic = true;
    if (Reconnect(c))
        ToState(c, kOp, CONNECTING, "Connecting", false);
    else
        ToState(c, kOp, RECONNECT_PENDING, "Connection attempt failed", false);
    return SdkError::SUCCESS;
}

SdkError conmon_client_local_disconnect(ConMonClient* c) {
    static const char* kOp = "conmon_client_local_disconnect";
    LocalConnection& l = c->local;
    ConMonLog("%s: disconnecting\n", kOp);
    CloseSocket(c, true);
    conmon_client_clear_connection_data(c);
    if (l.automatic) {
        ReleaseOwn(l);
        if (l.state != RECONNECT_PENDING) ToState(c, kOp, RECONNECT_PENDING, "auto-connection disconnected", false);
        ToState(c, kOp, NO_CONNECTION, "disabling auto-connection", false);
        l.automatic = false;
    } else if (l.state != NO_CONNECTION) {
        ToState(c, kOp, NO_CONNECTION, "manual connection disconnected", false);
    }
    return SdkError::SUCCESS;
}

SdkError ccl_send_request(ConMonClient* c, std::uint16_t length, ConMonCompletionFn completion,
                          PendingRequest** request) {
    LocalConnection& l = c->local;
    if (request != nullptr) *request = nullptr;
    if (l.state == NO_CONNECTION) return SdkError::NOTCONN;
    if (l.state == RECONNECT_PENDING || l.socket < 0) return SdkError::INVALIDPARAMETER;
    std::uint8_t* buffer = c->requestBuffer;
    std::uint16_t sequence = static_cast<std::uint16_t>(buffer[4] | (buffer[5] << 8));
    if (completion == nullptr && request == nullptr) {
        if (c->capabilities & kCapabilityNoResponse) PutLe16(buffer + 8, kLocalNoResponseFlags);
        if (sequence == 0) PutLe16(buffer + 4, NextSequence(l));
        SdkError e = Send(l, buffer, length);
        if (e == SdkError::SUCCESS) RearmKeepalive(l);
        return e;
    }
    PendingRequest* entry = nullptr;
    for (std::size_t step = 1; step <= kPendingRequestSlots && entry == nullptr; ++step) {
        std::size_t index = (c->lastTaken + step) % kPendingRequestSlots;
        if (!c->pending[index].inUse) {
            entry = &c->pending[index];
            c->lastTaken = index;
        }
    }
    if (entry == nullptr) return SdkError::NOBUFS;
    if (sequence == 0) {
        sequence = NextSequence(l);
        PutLe16(buffer + 4, sequence);
    }
    SdkError e = Send(l, buffer, length);
    if (e != SdkError::SUCCESS) {
        ConMonLog("%s: error sending message: %s\n", "ccl_send_request", SdkErrorText(e, 0).c_str());
        return e;
    }
    RearmKeepalive(l);
    *entry = PendingRequest{true, sequence, LocalHeaderOpcode(buffer), completion};
    if (request != nullptr) *request = entry;
    return SdkError::SUCCESS;
}

void ccl_handle_socket_event(EventLoop*, int, void* user) {
    auto* c = static_cast<ConMonClient*>(user);
    // conmon_client_process_sockets_inner: one datagram per readiness.
    std::size_t got = 0;
    SdkError e = sdk_udp_recv(c->local.socket, c->receiveBuffer, sizeof(c->receiveBuffer), &got);
    if (e == SdkError::SUCCESS || e == SdkError::MSGSIZE) ++c->local.datagramsReceived;
    switch (e) {
    case SdkError::SUCCESS:
        ProcessLocalMessage(c, c->receiveBuffer, got);
        return;
    case SdkError::MSGSIZE:
        // Longer than any message of the protocol: only its first bytes arrived.
        ConMonLog("%s: Error validating: %s!\n", "process_local_message", LocalStatusName(kLocalInvalidSize));
        return;
    case SdkError::TIMEDOUT:
    case SdkError::INTERRUPTED:
        return;
    case SdkError::CONNREFUSED:
    case SdkError::CONNRESET:
        OnSocketError(c, e);
        return;
    default:
        ConMonLog("%s: Error reading local socket: %s\n", "conmon_client_process_sockets_inner",
                  SdkErrorText(e, 0).c_str());
        return;
    }
}

void ccl_handle_send_keepalive(EventLoop*, EventTimer*, void* user) {
    auto* c = static_cast<ConMonClient*>(user);
    if (c->local.state != CONNECTED) return;
    ReleaseOwn(c->local);
    std::uint16_t length = BuildHeaderOnlyRequest(c->requestBuffer, c->config.protocolVersion, kOpNull);
    SdkError e = SendOwn(c, length, nullptr);
    if (e != SdkError::SUCCESS)
        ConMonLog("%s: error sending keepalive message: %s\n", "ccl_handle_send_keepalive", SdkErrorText(e, 0).c_str());
}

void ccl_handle_connection_timeout(EventLoop*, EventTimer*, void* user) {
    static const char* kOp = "conmon_client_local_process_connection_timeout";
    auto* c = static_cast<ConMonClient*>(user);
    LocalConnection& l = c->local;
    switch (l.state) {
    case CONNECTING:
    case CONNECTED:
        CloseSocket(c, true);
        conmon_client_clear_connection_data(c);
        ToState(c, kOp, RECONNECT_PENDING, "auto-connection disconnected", true);
        return;
    case RECONNECT_PENDING:
        if (Reconnect(c)) ToState(c, kOp, CONNECTING, "Connecting", true);
        return;
    case NO_CONNECTION:
        ConMonLog("%s: Ignoring event in unexpected state %s\n", kOp, conmon_client_state_name(l.state));
        event_timer_cancel(l.connectionTimer);
        event_timer_cancel(l.keepaliveTimer);
        return;
    }
}
