// The connection of a ConMonClient to the local ConMon service: one UDP socket connected to
// 127.0.0.1:8900, the automatic connection with keepalives, the silence time-out and
// reconnection, and the numbering and sending of requests. What arrives is local_receive.cpp.
#include <cstring>

#include "common/byte_io.h"
#include "common/ignore_result.h"
#include "dante/conmon/client_internal.h"
#include "dante/conmon/conmon_log.h"
#include "dante/runtime/sdk_socket.h"

// Runs the client's UDP link to the local service as a four-state machine (NO_CONNECTION,
// CONNECTING, CONNECTED, RECONNECT_PENDING) driven by two repeating timers. While automatic,
// ccl_to_state has SetTimers choose both intervals for the new state. The connection timer's
// expiry drops a CONNECTING or CONNECTED link to RECONNECT_PENDING and retries from there.
// Requests are built in c->requestBuffer, numbered, sent, and then recorded in a pending slot or
// in the connection's own entry. Each successful request send re-arms the keepalive timer, so a
// NULL goes out only after a quiet interval. ccl_init must run before any timer is used;
// ccl_release closes the socket and deletes both timers.
const EventTime kConnectingTimeout{2, 0};
const EventTime kConnectedTimeout{10, 0};
const EventTime kReconnectDelay{5, 0};
const EventTime kKeepaliveInterval{3, 0};
// A zero interval means "not running": Rearm skips it, so the timer stays cancelled.
const EventTime kOff{0, 0};

static bool IsSet(EventTime t) {
    return t.sec != 0 || t.usec != 0;
}

// Arms only a set interval, so re-arming in a state that runs no such timer leaves it stopped.
static void Rearm(EventTimer* timer, EventTime interval, const char* which) {
    if (!IsSet(interval)) return;
    IgnoreResult(event_timer_arm_repeating(timer, interval),
                 "a live timer of our own fails to arm only without memory");
    ConMonDebugLog("%s: re-armed, interval %lld.%06d s\n", which,
                   static_cast<long long>(interval.sec), static_cast<int>(interval.usec));
}

// Called after each successful request send, so the keepalive period counts from the last request
// sent.
static void RearmKeepalive(LocalConnection& l) {
    Rearm(l.keepaliveTimer, l.keepaliveInterval, "ccl_keepalive_timer");
}
// Re-arms the connection timer with the interval of the current state, or does nothing when that
// state runs none.
void ccl_rearm_connection_timer(LocalConnection& l) {
    Rearm(l.connectionTimer, l.connectionInterval, "ccl_connection_timer");
}

// The timers each state runs, both cancelled first.
static void SetTimers(LocalConnection& l) {
    // Both timers are cancelled first, so NO_CONNECTION ends with both stopped; RECONNECT_PENDING,
    // for example, ends with only the 5 s connection timer running.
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
    ccl_rearm_connection_timer(l);
    RearmKeepalive(l);
}

// Timers follow the state only when the connection is automatic; a manual connection never touches
// them. Only the timeout handler passes notify as true.
void ccl_to_state(ConMonClient* c, const char* cause, LocalConnectionState next, const char* reason,
                  bool notify) {
    LocalConnection& l = c->local;
    LocalConnectionState old = l.state;
    l.state = next;
    ConMonLog("%s(%s): %s->%s (%s)\n", "conmon_client_local_to_state_inner", cause,
              conmon_client_state_name(old), conmon_client_state_name(next), reason);
    if (l.automatic) SetTimers(l);
    if (notify) conmon_client_on_state_notified(c);
}

// datagramsSent counts only datagrams the socket layer accepted.
static SdkError Send(LocalConnection& l, const std::uint8_t* data, std::size_t length) {
    SdkError e = sdk_udp_send(l.socket, data, length);
    if (e == SdkError::SUCCESS) ++l.datagramsSent;
    return e;
}

// Wraps 0xFFFF to 1 and skips 0, because ccl_send_request treats a zero sequence in the buffer as
// "not yet numbered"; after 65535 the next value is 1.
static std::uint16_t NextSequence(LocalConnection& l) {
    std::uint16_t sequence = l.nextSequence;
    l.nextSequence = sequence == 0xFFFF ? 1 : static_cast<std::uint16_t>(sequence + 1);
    return sequence;
}

// Resets the own entry to its default state, so SendOwn can accept a new Connect or NULL.
void ccl_release_own(LocalConnection& l) {
    l.own = PendingRequest{};
}

// Closes the socket; `sayGoodbye` sends a Disconnect first. The own entry goes with the socket:
// its Connect or NULL can never be answered on a new socket, and a busy entry would refuse the
// Connect of every later attempt.
void ccl_close_socket(ConMonClient* c, bool sayGoodbye) {
    LocalConnection& l = c->local;
    // A closed connection holds -1, so a second close does nothing.
    if (l.socket < 0) return;
    // The socket leaves the event loop before it is closed, so the loop never watches a closed
    // descriptor.
    IgnoreResult(event_loop_remove_socket(c->loop, l.socket, SocketReadiness::Read),
                 "a socket that is not watched has nothing to remove");
    if (sayGoodbye) {
        // A header-only Disconnect with a fresh sequence; no entry records it, so any answer goes
        // unmatched.
        std::uint8_t goodbye[kLocalHeaderSize];
        BuildHeaderOnlyRequest(goodbye, c->config.protocolVersion, kOpDisconnect);
        PutLe16(goodbye + 4, NextSequence(l));
        IgnoreResult(Send(l, goodbye, sizeof(goodbye)),
                     "the goodbye is a courtesy as the connection closes");
    }
    sdk_socket_close(l.socket);
    l.socket = -1;
    ccl_release_own(l);
}

// Sends what is in the request buffer through the connection's own entry (Connect, NULL).
static SdkError SendOwn(ConMonClient* c, std::uint16_t length, ConMonCompletionFn completion) {
    LocalConnection& l = c->local;
    // The own entry holds one request at a time; a busy entry refuses without sending.
    if (l.own.inUse) return SdkError::INVALIDSTATE;
    // Always takes a new sequence, overwriting whatever offset 4 of the buffer held.
    std::uint16_t sequence = NextSequence(l);
    PutLe16(c->requestBuffer + 4, sequence);
    SdkError e = Send(l, c->requestBuffer, length);
    if (e != SdkError::SUCCESS) return e;
    RearmKeepalive(l);
    // The entry is recorded only after a successful send, so a failed send leaves it free.
    l.own = PendingRequest{true, sequence, LocalHeaderOpcode(c->requestBuffer), completion};
    return SdkError::SUCCESS;
}

SdkError ccl_send_connect(ConMonClient* c, ConMonCompletionFn completion) {
    // Checked before the shared request buffer is cleared, so a refused Connect leaves the buffer
    // untouched.
    if (c->local.own.inUse) return SdkError::INVALIDSTATE;
    // Zeroing leaves the sequence at offset 4 and every unset field at zero.
    std::memset(c->requestBuffer, 0, sizeof(c->requestBuffer));
    std::uint16_t length =
        BuildConnectRequest(c->requestBuffer, c->config.protocolVersion, c->config.name, true);
    return SendOwn(c, length, completion);
}

static bool PreConnect(ConMonClient* c) {
    LocalConnection& l = c->local;
    if (!l.addressResolved) {
        l.serviceAddress = c->config.serviceAddress != 0 ? c->config.serviceAddress : 0x7F000001u;
        l.servicePort = c->config.servicePort != 0 ? c->config.servicePort : kLocalServicePort;
        if (l.serviceAddress != 0x7F000001u) {
            // The service is local by definition; the socket layer only reaches the loopback.
            ConMonLog("%s: Unknown address %u.%u.%u.%u port %u\n", "conmon_client_pre_connect",
                      l.serviceAddress >> 24, (l.serviceAddress >> 16) & 0xFF,
                      (l.serviceAddress >> 8) & 0xFF, l.serviceAddress & 0xFF, l.servicePort);
            return false;
        }
        l.addressResolved = true;
    }
    return true;
}

static SdkError OpenSocket(ConMonClient* c) {
    static const char* kOp = "conmon_client_local_open_socket";
    LocalConnection& l = c->local;
    // An open socket makes this fail with ISCONN, which Reconnect counts as a failed attempt.
    if (l.socket >= 0) {
        ConMonLog("%s: Already connected\n", kOp);
        return SdkError::ISCONN;
    }
    int fd = -1;
    SdkError e = sdk_udp_open_loopback(l.servicePort, &fd);
    if (e != SdkError::SUCCESS) {
        ConMonWarning("%s: Error initialising socket\n", kOp);
        return e;
    }
    ConMonLog("%s: opened conmon client socket %d\n", kOp, fd);
    e = event_loop_add_socket(c->loop, fd, SocketReadiness::Read, ccl_handle_socket_event, c);
    if (e != SdkError::SUCCESS) {
        ConMonWarning("%s: Could not add ConMon socket %d to event loop: %s (%d)\n", kOp, fd,
                      SdkErrorName(e), SdkErrorValue(e));
        // The descriptor is not yet in l.socket, so it is closed directly rather than through
        // ccl_close_socket.
        sdk_socket_close(fd);
        return e;
    }
    l.socket = fd;
    // The socket is stored before the Connect is sent, because Send writes through l.socket.
    e = ccl_send_connect(c, nullptr);
    // No goodbye, since the service never saw a Connect.
    if (e != SdkError::SUCCESS) ccl_close_socket(c, false);
    return e;
}

static bool Reconnect(ConMonClient* c) {
    return PreConnect(c) && OpenSocket(c) == SdkError::SUCCESS;
}

// Reads the opcode at offset 6 of the header.
std::uint16_t LocalHeaderOpcode(const std::uint8_t* data) {
    // Always a request of our own, built in a buffer of kLocalBufferSize bytes.
    return ByteReader(data, kLocalHeaderSize).le16(6);
}

// The timers are created unarmed; they are first armed by a state change while automatic.
void ccl_init(ConMonClient* c) {
    LocalConnection& l = c->local;
    l.client = c;
    IgnoreResult(event_timer_new(c->loop, ccl_handle_send_keepalive, c, &l.keepaliveTimer),
                 "a timer that cannot be made stays null, which the client's creation refuses");
    IgnoreResult(event_timer_new(c->loop, ccl_handle_connection_timeout, c, &l.connectionTimer),
                 "a timer that cannot be made stays null, which the client's creation refuses");
}

// Closes without a goodbye, then deletes and nulls both timers so a repeated release skips them.
void ccl_release(ConMonClient* c) {
    LocalConnection& l = c->local;
    ccl_close_socket(c, false);
    if (l.keepaliveTimer) event_timer_delete(l.keepaliveTimer);
    if (l.connectionTimer) event_timer_delete(l.connectionTimer);
    l.keepaliveTimer = l.connectionTimer = nullptr;
}

LocalConnectionState conmon_client_state(const ConMonClient* c) {
    return c->local.state;
}

// Calling this again while automatic is a no-op success; otherwise it is allowed only from
// NO_CONNECTION. A failed first attempt still returns success and leaves RECONNECT_PENDING, whose
// 5 s timer retries.
SdkError conmon_client_local_auto_connect(ConMonClient* c) {
    static const char* kOp = "conmon_client_local_auto_connect";
    LocalConnection& l = c->local;
    if (l.automatic) return SdkError::SUCCESS;
    if (l.state != NO_CONNECTION) return SdkError::INVALIDSTATE;
    l.automatic = true;
    if (Reconnect(c))
        ccl_to_state(c, kOp, CONNECTING, "Connecting", false);
    else
        ccl_to_state(c, kOp, RECONNECT_PENDING, "Connection attempt failed", false);
    return SdkError::SUCCESS;
}

SdkError conmon_client_local_disconnect(ConMonClient* c) {
    static const char* kOp = "conmon_client_local_disconnect";
    LocalConnection& l = c->local;
    ConMonLog("%s: disconnecting\n", kOp);
    ccl_close_socket(c, true);
    conmon_client_clear_connection_data(c);
    if (l.automatic) {
        // ccl_close_socket returns early when no socket is open, so the own entry is also released
        // here.
        ccl_release_own(l);
        // Passing through RECONNECT_PENDING logs the drop before the disable, matching a timeout.
        if (l.state != RECONNECT_PENDING)
            ccl_to_state(c, kOp, RECONNECT_PENDING, "auto-connection disconnected", false);
        // automatic is cleared only after this transition, so SetTimers still runs for
        // NO_CONNECTION and stops both timers.
        ccl_to_state(c, kOp, NO_CONNECTION, "disabling auto-connection", false);
        l.automatic = false;
    } else if (l.state != NO_CONNECTION) {
        ccl_to_state(c, kOp, NO_CONNECTION, "manual connection disconnected", false);
    }
    return SdkError::SUCCESS;
}

SdkError ccl_send_request(ConMonClient* c, std::uint16_t length, ConMonCompletionFn completion,
                          PendingRequest** request) {
    LocalConnection& l = c->local;
    if (request != nullptr) *request = nullptr;
    // CONNECTING with an open socket may send; only NO_CONNECTION, RECONNECT_PENDING or a closed
    // socket refuse.
    if (l.state == NO_CONNECTION) return SdkError::NOTCONN;
    if (l.state == RECONNECT_PENDING || l.socket < 0) return SdkError::INVALIDPARAMETER;
    std::uint8_t* buffer = c->requestBuffer;
    // A sequence the caller already wrote at offset 4 is kept; zero means one is taken here.
    std::uint16_t sequence = ByteReader(buffer, kLocalHeaderSize).le16(4);
    // Without a completion or an entry pointer, nothing is tracked. When c->capabilities has
    // kCapabilityNoResponse, the flags at offset 8 are set to kLocalNoResponseFlags.
    if (completion == nullptr && request == nullptr) {
        if (c->capabilities & kCapabilityNoResponse) PutLe16(buffer + 8, kLocalNoResponseFlags);
        if (sequence == 0) PutLe16(buffer + 4, NextSequence(l));
        SdkError e = Send(l, buffer, length);
        if (e == SdkError::SUCCESS) RearmKeepalive(l);
        return e;
    }
    PendingRequest* entry = nullptr;
    // A round-robin search that starts just after lastTaken: with N slots and lastTaken 2, it
    // checks 3 to N-1, then 0, 1 and 2.
    for (std::size_t step = 1; step <= kPendingRequestSlots && entry == nullptr; ++step) {
        std::size_t index = (c->lastTaken + step) % kPendingRequestSlots;
        if (!c->pending[index].inUse) {
            entry = &c->pending[index];
            c->lastTaken = index;
        }
    }
    // When every slot is busy, no sequence is consumed and nothing is sent.
    if (entry == nullptr) {
        ConMonWarning("%s: every request slot is taken, nothing sent\n", "ccl_send_request");
        return SdkError::NOBUFS;
    }
    if (sequence == 0) {
        sequence = NextSequence(l);
        PutLe16(buffer + 4, sequence);
    }
    SdkError e = Send(l, buffer, length);
    // On a failed send the slot stays free, although the sequence number has already been written
    // into the buffer.
    if (e != SdkError::SUCCESS) {
        ConMonWarning("%s: error sending message: %s\n", "ccl_send_request",
                      SdkErrorText(e, 0).c_str());
        return e;
    }
    RearmKeepalive(l);
    *entry = PendingRequest{true, sequence, LocalHeaderOpcode(buffer), completion};
    if (request != nullptr) *request = entry;
    return SdkError::SUCCESS;
}

void ccl_handle_send_keepalive(EventLoop*, EventTimer*, void* user) {
    auto* c = static_cast<ConMonClient*>(user);
    // Keepalives go out only while CONNECTED; a stray expiry in any other state does nothing.
    if (c->local.state != CONNECTED) return;
    // Discards whatever the own entry still held, so an earlier unanswered NULL or Connect cannot
    // make SendOwn refuse this one.
    ccl_release_own(c->local);
    std::uint16_t length =
        BuildHeaderOnlyRequest(c->requestBuffer, c->config.protocolVersion, kOpNull);
    SdkError e = SendOwn(c, length, nullptr);
    if (e != SdkError::SUCCESS)
        ConMonWarning("%s: error sending keepalive message: %s\n", "ccl_handle_send_keepalive",
                      SdkErrorText(e, 0).c_str());
}

void ccl_handle_connection_timeout(EventLoop*, EventTimer*, void* user) {
    static const char* kOp = "conmon_client_local_process_connection_timeout";
    auto* c = static_cast<ConMonClient*>(user);
    LocalConnection& l = c->local;
    switch (l.state) {
        // The timer expired while connecting or connected. The socket closes with a goodbye,
        // connection data is cleared, and RECONNECT_PENDING arms the 5 s retry.
        case CONNECTING:
        case CONNECTED:
            ccl_close_socket(c, true);
            conmon_client_clear_connection_data(c);
            ccl_to_state(c, kOp, RECONNECT_PENDING, "auto-connection disconnected", true);
            return;
        case RECONNECT_PENDING:
            // On failure the state is unchanged and the repeating 5 s timer stays armed, so the
            // attempt repeats.
            if (Reconnect(c)) ccl_to_state(c, kOp, CONNECTING, "Connecting", true);
            return;
        case NO_CONNECTION:
            ConMonLog("%s: Ignoring event in unexpected state %s\n", kOp,
                      conmon_client_state_name(l.state));
            // An expiry with no connection stops both timers, so it cannot repeat.
            event_timer_cancel(l.connectionTimer);
            event_timer_cancel(l.keepaliveTimer);
            return;
    }
}
