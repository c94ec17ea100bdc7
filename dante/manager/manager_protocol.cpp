/*
 * Runs one client's UDP session with the manager service: it sends requests, keepalives and the
 * disconnect message, matches replies by sequence, and drops the session when the service falls
 * silent. A single request slot is claimed by protocol_client_take_request and sent by
 * protocol_client_send_request. The slot is cleared by its reply, the request timer, a release or
 * a disconnect. The keepalive timer sends a keepalive after an interval with nothing sent, the
 * silence timer disconnects after silenceLimitUs with nothing received, and the request timer ends
 * non-connect requests. protocol_client_init comes before protocol_client_set_keepalives, and
 * state changes outside protocol_client_stop go through SetState, which reports them to onEvent.
 */
#include "dante/manager/manager_protocol.h"

#include "common/ignore_result.h"
#include "dante/runtime/sdk_socket.h"

namespace {

// Without a sink pointer a default ManagerLogSink is used, so lines go to the program log.
void Log(const ProtocolClient* c, const std::string& line) {
    ManagerLogWrite(c->log ? *c->log : ManagerLogSink{}, line);
}

void Report(ProtocolClient* c, const ProtocolEvent& event) {
    if (c->onEvent) c->onEvent(c, event, c->context);
}

void StopTimers(ProtocolClient* c) {
    // Cancels but keeps the timers so a later connect can arm them again; only
    // protocol_client_stop deletes them.
    if (c->keepaliveTimer) event_timer_cancel(c->keepaliveTimer);
    if (c->silenceTimer) event_timer_cancel(c->silenceTimer);
    if (c->requestTimer) event_timer_cancel(c->requestTimer);
}

// Moves to `state` and tells the manager client; leaving the connection drops everything
// that belonged to it.
void SetState(ProtocolClient* c, int state, SdkError result, const ManagerHeader* message = nullptr,
              const std::uint8_t* body = nullptr, std::size_t bodySize = 0) {
    c->state = state;
    // Clearing the request slot and the keepalive flag makes any late reply to something sent
    // before the disconnect match nothing in HandleDatagram.
    if (state == kProtocolDisconnected) {
        StopTimers(c);
        c->request = {};
        c->keepaliveOutstanding = false;
    }
    // Message and body, when given, point into HandleDatagram's local header and receive buffer,
    // so they are valid only during the callback.
    ProtocolEvent event;
    event.kind = ProtocolEventKind::StateChanged;
    event.state = state;
    event.result = result;
    event.message = message;
    event.body = body;
    event.bodySize = bodySize;
    Report(c, event);
}

SdkError ArmSilence(ProtocolClient* c) {
    // Each accepted server message re-arms it, so it fires only after silenceLimitUs without
    // hearing from the service.
    return event_timer_arm(c->silenceTimer, EventTimeFromMicros(c->silenceLimitUs));
}

// Sends one message with the next sequence number; every message sent puts the next keepalive
// a full interval away.
SdkError SendMessage(ProtocolClient* c, ManagerDatagram* message, std::size_t bodySize,
                     std::uint16_t opcode) {
    ManagerHeader header;
    header.protocol = c->protocol;
    // protocol_client_send_request and the keepalive code read this value back from c->sequence;
    // after 65535 the 16-bit counter wraps to 0.
    header.sequence = ++c->sequence;
    header.opcode = opcode;
    header.status = kStatusRequest;
    header.processId = c->processId;
    header.deviceId = c->deviceId;
    message->seal(header, bodySize);
    const SdkError e = sdk_udp_send(c->fd, message->bytes.data(), message->size);
    if (e == SdkError::SUCCESS && c->keepaliveTimer) {
        IgnoreResult(
            event_timer_arm(c->keepaliveTimer, EventTimeFromMicros(c->keepaliveIntervalUs)),
            "a live timer of our own fails to arm only without memory");
    }
    // The refusal of an earlier datagram can surface on a send; it is consumed there and no
    // receive will see it, so it ends the connection here.
    if (e == SdkError::CONNRESET && c->state != kProtocolDisconnected &&
        opcode != kManagerOpDisconnect) {
        // A Disconnect send is left out because protocol_client_disconnect moves to disconnected
        // itself and takes CONNRESET as success.
        Log(c, ManagerFormat("%s: error sending (CONNRESET): disconnecting\n", c->name));
        SetState(c, kProtocolDisconnected, SdkError::CONNRESET);
    }
    return e;
}

std::string Seconds(std::int64_t us) {
    return ManagerFormat("%d.%06d", static_cast<int>(us / 1'000'000),
                         static_cast<int>(us % 1'000'000));
}

std::int64_t Lateness(EventLoop* loop, EventTimer* timer) {
    return EventTimeToMicros(EventTimeSub(event_loop_now(loop), event_timer_due(timer)));
}

void OnKeepaliveTimer(EventLoop* loop, EventTimer* timer, void* user) {
    auto* c = static_cast<ProtocolClient*>(user);
    // While disconnected the timer is not re-armed; the next successful send, such as a connect,
    // arms it again.
    if (c->state == kProtocolDisconnected) return;
    const std::int64_t late = Lateness(loop, timer);
    // When the timer ran more than one interval late, e.g. 2.5 s late against a 1 s interval, no
    // keepalive goes out and the timer is only re-armed.
    if (late > c->keepaliveIntervalUs) {
        Log(c,
            ManagerFormat("%s: keepalive transmit interval expiry was excessively delayed:%s > %s. "
                          "NOT firing.\n",
                          c->name, Seconds(late).c_str(), Seconds(c->keepaliveIntervalUs).c_str()));
        IgnoreResult(event_timer_arm(timer, EventTimeFromMicros(c->keepaliveIntervalUs)),
                     "a live timer of our own fails to arm only without memory");
        return;
    }
    if (c->state != kProtocolConnected) {
        // Not connected yet: the connect request itself is outstanding; keep the rhythm.
        IgnoreResult(event_timer_arm(timer, EventTimeFromMicros(c->keepaliveIntervalUs)),
                     "a live timer of our own fails to arm only without memory");
        return;
    }
    Log(c, ManagerFormat("%s: keepalive interval has expired, sending keepalive!\n", c->name));
    ManagerDatagram keepalive;
    const SdkError e = SendMessage(c, &keepalive, 0, kManagerOpKeepalive);
    if (e == SdkError::SUCCESS) {
        // Remembered so HandleDatagram can tell the keepalive's reply from a request's; a newer
        // keepalive replaces the older one.
        c->keepaliveSequence = c->sequence;
        c->keepaliveOutstanding = true;
    } else {
        // SendMessage arms the timer only on success, so a failed send re-arms it here to try
        // again one interval later.
        Log(c,
            ManagerFormat("%s: error sending keepalive: %s\n", c->name, SdkErrorText(e).c_str()));
        IgnoreResult(event_timer_arm(timer, EventTimeFromMicros(c->keepaliveIntervalUs)),
                     "a live timer of our own fails to arm only without memory");
    }
}

void OnSilenceTimer(EventLoop* loop, EventTimer* timer, void* user) {
    auto* c = static_cast<ProtocolClient*>(user);
    if (c->state == kProtocolDisconnected) return;
    const bool delayed = Lateness(loop, timer) >= kSilenceExcessiveDelayUs;
    // When the process slept or the timer ran at least kSilenceExcessiveDelayUs late, a fresh
    // silence period starts instead of a disconnect.
    if (c->asleep || delayed) {
        Log(c, c->asleep
                   ? ManagerFormat("%s: keepalive timer fired wile sleeping, rescheduling. Not "
                                   "disconnecting.\n",
                                   c->name)
                   : ManagerFormat("%s: keepalive timer was excessively delayed and therefore "
                                   "unreliable. Not disconnecting.\n",
                                   c->name));
        const SdkError e = ArmSilence(c);
        // Without a re-armed silence timer nothing would detect a vanished service, so the
        // connection ends with that error.
        if (e != SdkError::SUCCESS) {
            Log(c, ManagerFormat("%s: error resetting keepalive, disconnecting: %s\n", c->name,
                                 SdkErrorText(e).c_str()));
            SetState(c, kProtocolDisconnected, e);
        }
        return;
    }
    Log(c, ManagerFormat("%s: server has disappeared, disconnecting!\n", c->name));
    SetState(c, kProtocolDisconnected, SdkError::TIMEDOUT);
}

void OnRequestTimer(EventLoop*, EventTimer*, void* user) {
    auto* c = static_cast<ProtocolClient*>(user);
    // Only a sent, non-connect request times out here; a connect's wait is bounded by the silence
    // timer instead.
    if (!c->request.used || !c->request.sent || c->request.opcode == kManagerOpConnect) return;
    ProtocolEvent event;
    event.kind = ProtocolEventKind::Response;
    event.result = SdkError::TIMEDOUT;
    event.requestOpcode = c->request.opcode;
    event.requestSequence = c->request.sequence;
    // Cleared before the report so the callback can take and send a new request at once.
    c->request = {};
    Report(c, event);
}

void HandleDatagram(ProtocolClient* c, std::size_t got) {
    const std::uint8_t* data = c->receiveBuffer.data();
    ManagerHeader header;
    // Checks run size, declared length, then protocol; a failure drops the datagram without
    // touching timers or state.
    if (!DecodeManagerHeader(data, got, &header)) {
        Log(c,
            ManagerFormat("%s: message too small (%u < %u)\n", c->name, static_cast<unsigned>(got),
                          static_cast<unsigned>(kManagerHeaderSize)));
        return;
    }
    // The length counts header and body, so a bare keepalive reply must declare 20.
    if (header.length != got) {
        Log(c, ManagerFormat("%s: invalid size in message (msg=%u, recved=%u)\n", c->name,
                             static_cast<unsigned>(header.length), static_cast<unsigned>(got)));
        return;
    }
    if (header.protocol != c->protocol) {
        Log(c, ManagerFormat("%s: message for protocol 0x%04x: ignoring message\n", c->name,
                             header.protocol));
        return;
    }
    // Any well-formed message except a NotConnected status restarts the silence period; a
    // NotConnected reply does not keep the session alive.
    if (header.status != kStatusNotConnected && c->state != kProtocolDisconnected) {
        Log(c, ManagerFormat("%s: Got a server message, updating keepalives...\n", c->name));
        IgnoreResult(ArmSilence(c), "a live timer of our own fails to arm only without memory");
    }
    const std::uint8_t* body = data + kManagerHeaderSize;
    const std::size_t bodySize = got - kManagerHeaderSize;
    if (header.status == kStatusEvent) {
        if (c->state != kProtocolConnected) return;
        ProtocolEvent event;
        event.kind = ProtocolEventKind::Event;
        event.message = &header;
        event.body = body;
        event.bodySize = bodySize;
        Report(c, event);
        return;
    }
    // A reply belongs to the pending request only if that request was sent and the sequences
    // agree; replies to released requests fall through.
    if (c->request.used && c->request.sent && c->request.sequence == header.sequence) {
        // Copied and cleared first so a callback may start a new request while the copy feeds the
        // report.
        const ProtocolClient::Request request = c->request;
        c->request = {};
        if (c->requestTimer) event_timer_cancel(c->requestTimer);
        const SdkError result = ManagerStatusError(header.status);
        // A connect reply ends connecting: status Response gives connected, any other status gives
        // disconnected with the mapped error, e.g. TooManyClients gives NOBUFS; header and body go
        // along for the manager client to read.
        if (request.opcode == kManagerOpConnect && c->state == kProtocolConnecting) {
            const int state =
                header.status == kStatusResponse ? kProtocolConnected : kProtocolDisconnected;
            SetState(c, state, result, &header, body, bodySize);
        } else if (request.opcode == kManagerOpDisconnect) {
            if (c->state != kProtocolDisconnected) SetState(c, kProtocolDisconnected, result);
        } else {
            ProtocolEvent event;
            event.kind = ProtocolEventKind::Response;
            event.result = result;
            event.requestOpcode = request.opcode;
            event.requestSequence = request.sequence;
            event.message = &header;
            event.body = body;
            event.bodySize = bodySize;
            Report(c, event);
        }
        return;
    }
    if (c->keepaliveOutstanding && header.sequence == c->keepaliveSequence) {
        c->keepaliveOutstanding = false;
        // A service that no longer knows this client was restarted: its interfaces and state
        // may be new, and it sends this client nothing until it connects again.
        if (header.status == kStatusNotConnected && c->state == kProtocolConnected) {
            Log(c, ManagerFormat("%s: the server no longer knows this client, disconnecting\n",
                                 c->name));
            SetState(c, kProtocolDisconnected, SdkError::NOTCONN);
            return;
        }
        Log(c, ManagerFormat("%s: Got a keepalive response\n", c->name));
        return;
    }
    // Anything else, such as a duplicate reply or one to a released request, is only logged.
    Log(c, ManagerFormat("%s: No active request for non-event message with seqnum 0x%04x: ignoring "
                         "message\n",
                         c->name, header.sequence));
}

}  // namespace

SdkError protocol_client_init(ProtocolClient* c, EventLoop* loop, int fd, std::uint16_t processId,
                              const ManagerLogSink* log) {
    // Only the loop, socket and request timer are set up here; protocol_client_set_keepalives,
    // which needs this loop, adds the other two timers.
    if (!c || !loop || fd < 0) return SdkError::INVALIDPARAMETER;
    c->loop = loop;
    c->fd = fd;
    c->deviceId = 0;
    c->processId = processId;
    c->log = log;
    c->state = kProtocolDisconnected;
    SdkError e =
        event_loop_add_socket(loop, fd, SocketReadiness::Read, protocol_client_on_readable, c);
    if (e != SdkError::SUCCESS) return e;
    if ((e = event_timer_new(loop, OnRequestTimer, c, &c->requestTimer)) != SdkError::SUCCESS) {
        protocol_client_stop(c);
        return e;
    }
    Log(c, ManagerFormat("%s: Client id is now %016llx/%u\n", c->name,
                         static_cast<unsigned long long>(c->deviceId), processId));
    return SdkError::SUCCESS;
}

SdkError protocol_client_set_keepalives(ProtocolClient* c, std::uint16_t protocol,
                                        std::int64_t intervalUs, std::int64_t silenceUs) {
    if (!c->loop || intervalUs <= 0 || silenceUs <= 0) return SdkError::INVALIDPARAMETER;
    c->protocol = protocol;
    c->keepaliveIntervalUs = intervalUs;
    c->silenceLimitUs = silenceUs;
    SdkError e = SdkError::SUCCESS;
    // Each timer is created once, so a second call only changes protocol and durations; if the
    // silence timer fails, the keepalive timer stays until protocol_client_stop.
    if (!c->keepaliveTimer) e = event_timer_new(c->loop, OnKeepaliveTimer, c, &c->keepaliveTimer);
    if (e == SdkError::SUCCESS && !c->silenceTimer) {
        e = event_timer_new(c->loop, OnSilenceTimer, c, &c->silenceTimer);
    }
    return e;
}

void protocol_client_stop(ProtocolClient* c) {
    // A null loop marks a stopped or uninitialised client, so a second stop does nothing.
    if (!c->loop) return;
    if (c->fd >= 0)
        IgnoreResult(event_loop_remove_socket(c->loop, c->fd, SocketReadiness::Read),
                     "a socket that is not watched has nothing to remove");
    // Deleted, not only cancelled, with the pointers cleared so later code sees no timer.
    for (EventTimer** t : {&c->keepaliveTimer, &c->silenceTimer, &c->requestTimer}) {
        if (*t) event_timer_delete(*t);
        *t = nullptr;
    }
    c->state = kProtocolDisconnected;
    c->request = {};
    // protocol_client_on_readable checks this to stop draining once a callback has stopped the
    // client.
    c->loop = nullptr;
}

SdkError protocol_client_take_request(ProtocolClient* c, std::uint16_t opcode) {
    if (c->request.used) return SdkError::NOBUFS;
    c->request = {};
    c->request.used = true;
    c->request.opcode = opcode;
    return SdkError::SUCCESS;
}

void protocol_client_release_request(ProtocolClient* c) {
    // Nothing is reported, so a later reply to the released request is ignored as unmatched.
    c->request = {};
    if (c->requestTimer) event_timer_cancel(c->requestTimer);
}

SdkError protocol_client_send_request(ProtocolClient* c, ManagerDatagram* message,
                                      std::size_t bodySize) {
    // The slot must be taken and unsent; a connect goes out only while disconnected, anything else
    // only while connected.
    if (!c->request.used || c->request.sent) return SdkError::INVALIDSTATE;
    const std::uint16_t opcode = c->request.opcode;
    if (opcode == kManagerOpConnect ? c->state != kProtocolDisconnected
                                    : c->state != kProtocolConnected) {
        return SdkError::INVALIDSTATE;
    }
    const SdkError e = SendMessage(c, message, bodySize, opcode);
    if (e != SdkError::SUCCESS) return e;
    c->request.sent = true;
    // HandleDatagram matches the reply against the sequence SendMessage just used.
    c->request.sequence = c->sequence;
    if (opcode == kManagerOpConnect) {
        // The silence timer bounds a connect's wait, so a service that never answers ends it with
        // TIMEDOUT.
        IgnoreResult(ArmSilence(c), "a live timer of our own fails to arm only without memory");
        SetState(c, kProtocolConnecting, SdkError::SUCCESS);
    } else if (c->requestTimer) {
        // Other requests get kRequestTimeoutUs before OnRequestTimer reports them as TIMEDOUT.
        IgnoreResult(event_timer_arm(c->requestTimer, EventTimeFromMicros(kRequestTimeoutUs)),
                     "a live timer of our own fails to arm only without memory");
    }
    return SdkError::SUCCESS;
}

SdkError protocol_client_disconnect(ProtocolClient* c) {
    if (c->state == kProtocolDisconnected) return SdkError::SUCCESS;
    protocol_client_release_request(c);
    ManagerDatagram message;
    const SdkError e = SendMessage(c, &message, 0, kManagerOpDisconnect);
    // The state changes without waiting for the service's answer, so any reply finds no request
    // and is ignored.
    SetState(c, kProtocolDisconnected, SdkError::SUCCESS);
    // CONNRESET means the service is already gone, so it counts as success; other send errors are
    // returned after the state change.
    return e == SdkError::CONNRESET ? SdkError::SUCCESS : e;
}

void protocol_client_on_readable(EventLoop*, int fd, void* user) {
    auto* c = static_cast<ProtocolClient*>(user);
    for (;;) {
        std::size_t got = 0;
        const SdkError e = sdk_udp_recv(fd, c->receiveBuffer.data(), c->receiveBuffer.size(), &got);
        if (e == SdkError::TIMEDOUT) return;
        if (e == SdkError::CONNRESET) {
            Log(c, ManagerFormat("%s: error recving (CONNRESET): disconnecting\n", c->name));
            if (c->state != kProtocolDisconnected)
                SetState(c, kProtocolDisconnected, SdkError::CONNRESET);
            return;
        }
        if (e != SdkError::SUCCESS) {
            Log(c, ManagerFormat("%s: error recving: %s\n", c->name, SdkErrorText(e).c_str()));
            // An oversized datagram has been consumed; anything else may repeat, so stop.
            if (e == SdkError::MSGSIZE) continue;
            return;
        }
        HandleDatagram(c, got);
        if (c->loop == nullptr) return;  // stopped from inside a callback
    }
}
