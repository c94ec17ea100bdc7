/*
 * Runs the client side of the manager protocol over a loopback UDP socket. cmm_client_init opens
 * the socket and sets up the protocol client, its keepalives and a reconnect timer; after that,
 * cmm_client_connect and cmm_client_set_system_config send requests built with the body writers.
 * Every report from the protocol client arrives in cmm_client_on_event, which updates the cached
 * connection state, options, manager state and own-process flag, and gathers kManagerEvent flags
 * for what changed. Those flags go to the program's callback once per report, only when at least
 * one is set. Only one connect or SET_CONFIG request can be pending at a time.
 */
#include "dante/manager/manager_client.h"

#include <unistd.h>

#include <cstring>

#include "common/ignore_result.h"
#include "dante/runtime/sdk_socket.h"

namespace {

void Log(const ManagerClient* c, const std::string& line) {
    ManagerLogWrite(c->log, line);
}

// The protocol client's report, as the flags it logs.
std::uint32_t ProtocolFlags(const ProtocolEvent& event) {
    switch (event.kind) {
        case ProtocolEventKind::Response:
            return 1;
        case ProtocolEventKind::StateChanged:
            // A disconnect report adds bit 4 to the state-change bit.
            return event.state == kProtocolDisconnected ? 2 | 4 : 2;
        case ProtocolEventKind::Event:
            return 8;
    }
    // This is reached only for a kind the switch does not list.
    return 0;
}

void SetState(ManagerClient* c, int state, std::uint32_t* flags) {
    // An unchanged state raises no flag and writes no log line.
    if (c->state == state) return;
    Log(c, ManagerFormat("cmm_client_on_event: state is now %u (was %u)\n",
                         static_cast<unsigned>(state), static_cast<unsigned>(c->state)));
    c->state = state;
    *flags |= kManagerEventStateChanged;
}

void ReleasePending(ManagerClient* c, std::uint32_t* flags) {
    if (!c->pending.active) return;
    // RequestDone is raised only when a request was actually pending.
    c->pending = {};
    *flags |= kManagerEventRequestDone;
}

bool OwnProcessFlag(const ManagerClient* c, const ManagerState& state) {
    for (std::size_t i = 0; i < state.processCount; ++i) {
        // The first entry with this process id decides; with no such entry the flag is false.
        if (state.processes[i].processId == c->processId) return state.processes[i].flag;
    }
    return false;
}

void ArmReconnect(ManagerClient* c) {
    // No re-arming while the client is leaving, or when there is no timer yet or any longer.
    if (c->leaving || !c->reconnectTimer) return;
    IgnoreResult(
        event_timer_arm(c->reconnectTimer, EventTimeFromMicros(kManagerReconnectIntervalUs)),
        "a live timer of our own fails to arm only without memory");
}

void OnReconnectTimer(EventLoop*, EventTimer*, void* user) {
    auto* c = static_cast<ManagerClient*>(user);
    // A timer that fires after a disconnect was asked for, or after the client has reconnected,
    // does nothing.
    if (c->leaving || c->state != kManagerDisconnected) return;
    Log(c, "cmm_client_on_event: connecting to the manager again\n");
    // A failed attempt arms the timer again, so retries go on at the reconnect interval.
    if (cmm_client_connect(c) != SdkError::SUCCESS) ArmReconnect(c);
}

void ConnectionLost(ManagerClient* c, std::uint32_t* flags) {
    // The timer is armed first. Then the pending request is released, each cache is cleared with a
    // flag raised if it held data, and the state change comes last.
    ArmReconnect(c);
    ReleasePending(c, flags);
    if (c->optionsValid) *flags |= kManagerEventOptions;
    c->optionsValid = false;
    c->options = {};
    if (c->stateValid) *flags |= kManagerEventManagerState;
    if (c->processFlag) *flags |= kManagerEventProcessFlag;
    c->stateValid = false;
    c->managerState = {};
    c->processFlag = false;
    SetState(c, kManagerDisconnected, flags);
}

// Records are compared as a whole, so identical messages do not wake the program side.
void StoreOptions(ManagerClient* c, const ManagerOptions& options, std::uint32_t* flags) {
    // Records are compared as a whole, so an identical message raises no flag.
    if (c->optionsValid && c->options == options) return;
    c->options = options;
    c->optionsValid = true;
    *flags |= kManagerEventOptions;
}

void StoreState(ManagerClient* c, const ManagerState& state, std::uint32_t* flags) {
    if (c->stateValid && c->managerState == state) return;
    c->managerState = state;
    c->stateValid = true;
    *flags |= kManagerEventManagerState;
    // The own-process flag is worked out again from each new state, and changes to it get their
    // own flag.
    const bool own = OwnProcessFlag(c, state);
    if (own != c->processFlag) *flags |= kManagerEventProcessFlag;
    c->processFlag = own;
}

void OnStateChanged(ManagerClient* c, const ProtocolEvent& event, std::uint32_t* flags) {
    if (event.state == kProtocolConnecting) {
        SetState(c, kManagerConnecting, flags);
    } else if (event.state == kProtocolConnected) {
        ManagerVersion version;
        // The connected report's body carries the manager's version. If it does not read, the old
        // version is kept and the client still counts as connected.
        const SdkError e = ReadConnectResponse(BodyReader(event.body, event.bodySize), &version);
        if (e == SdkError::SUCCESS) {
            c->version = version;
        } else {
            Log(c, ManagerFormat("cmm_client_on_event: Error reading version: %s\n",
                                 SdkErrorText(e).c_str()));
        }
        // The connect request completes here rather than in OnResponse.
        ReleasePending(c, flags);
        SetState(c, kManagerConnected, flags);
    } else {
        // Any other protocol state is treated as a lost connection.
        ConnectionLost(c, flags);
    }
}

void OnResponse(ManagerClient* c, const ProtocolEvent& event, std::uint32_t* flags) {
    // Only a SET_CONFIG response carries a state to store. A non-response status is logged, but
    // the body is still parsed.
    if (event.requestOpcode == kManagerOpSetConfig) {
        if (event.message) {
            if (event.message->status != kStatusResponse) {
                Log(c, ManagerFormat("cmm_client_on_event: SET_CONFIG response status=%s\n",
                                     ManagerStatusText(event.message->status)));
            }
            ManagerState state;
            const SdkError e = ReadState(BodyReader(event.body, event.bodySize), &state);
            if (e == SdkError::SUCCESS) {
                Log(c, "cmm_client_on_event: SET_CONFIG: state is now:\n" + FormatState(state));
                StoreState(c, state, flags);
            } else {
                Log(c, ManagerFormat("cmm_client_on_event: Error reading state: %s\n",
                                     SdkErrorText(e).c_str()));
            }
        } else {
            Log(c, "cmm_client_on_event: SET_CONFIG failed: no response\n");
        }
    }
    // The pending request is released only when the sequence matches, so a response to some other
    // request leaves it pending.
    if (c->pending.active && c->pending.sequence == event.requestSequence) ReleasePending(c, flags);
}

void OnManagerMessage(ManagerClient* c, const ProtocolEvent& event, std::uint32_t* flags) {
    const BodyReader body(event.body, event.bodySize);
    // Opcodes other than the options and state events are ignored.
    if (event.message->opcode == kManagerOpOptionsEvent) {
        ManagerOptions options;
        const SdkError e = ReadOptions(body, &options);
        if (e != SdkError::SUCCESS) {
            Log(c, ManagerFormat("cmm_client_on_event: Error reading options: %s\n",
                                 SdkErrorText(e).c_str()));
            // A body that does not read leaves the cache as it was and raises no flag.
            return;
        }
        Log(c, "cmm_client_on_event: options are:\n" + FormatOptions(options));
        StoreOptions(c, options, flags);
    } else if (event.message->opcode == kManagerOpStateEvent) {
        ManagerState state;
        const SdkError e = ReadState(body, &state);
        if (e != SdkError::SUCCESS) {
            Log(c, ManagerFormat("cmm_client_on_event: Error reading state: %s\n",
                                 SdkErrorText(e).c_str()));
            return;
        }
        Log(c, "cmm_client_on_event: state is:\n" + FormatState(state));
        StoreState(c, state, flags);
    }
}

}  // namespace

ManagerClient* cmm_client_new(DanteContext* context) {
    DanteRuntime* runtime = dante_context_runtime(context);
    EventLoop* loop = dante_runtime_event_loop(runtime);
    // Without a runtime or an event loop, no client is made.
    if (!runtime || !loop) return nullptr;
    auto* client = new ManagerClient;
    client->runtime = runtime;
    client->loop = loop;
    return client;
}

void cmm_client_set_port(ManagerClient* client, std::uint16_t port) {
    // A port of 0 selects kDefaultManagerPort.
    client->port = port ? port : kDefaultManagerPort;
}

void cmm_client_set_log(ManagerClient* client, const ManagerLogSink& sink) {
    client->log = sink;
}

SdkError cmm_client_init(ManagerClient* c, const char* appName) {
    // An fd of 0 or more means the client is already initialised.
    if (!c || c->fd >= 0) return SdkError::INVALIDSTATE;
    int fd = -1;
    SdkError e = sdk_udp_open_loopback(c->port, &fd);
    if (e != SdkError::SUCCESS) return e;
    Log(c, ManagerFormat("cmm_client_init: opened cmm client socket %d\n", fd));
    std::uint16_t localPort = 0;
    e = sdk_udp_local_port(fd, &localPort);
    if (e == SdkError::SUCCESS) {
        c->protocol.name = "cmm_client_protocol";
        e = protocol_client_init(&c->protocol, c->loop, fd, localPort, &c->log);
    }
    if (e == SdkError::SUCCESS) {
        e = protocol_client_set_keepalives(&c->protocol, kManagerProtocol, kKeepaliveIntervalUs,
                                           kSilenceLimitUs);
    }
    // Any failure here stops the protocol client and closes the socket, leaving the client
    // uninitialised.
    if (e != SdkError::SUCCESS) {
        protocol_client_stop(&c->protocol);
        sdk_socket_close(fd);
        return e;
    }
    // The timer is made last, and its failure is undone the same way.
    e = event_timer_new(c->loop, OnReconnectTimer, c, &c->reconnectTimer);
    if (e != SdkError::SUCCESS) {
        protocol_client_stop(&c->protocol);
        sdk_socket_close(fd);
        return e;
    }
    // The fd is stored only once every step has succeeded, so fd >= 0 marks a ready client.
    c->fd = fd;
    c->protocol.onEvent = cmm_client_on_event;
    c->protocol.context = c;
    // A null name is stored as empty text.
    SetFixedText(c->appName, sizeof c->appName, appName ? appName : "");
    c->processId = static_cast<std::uint32_t>(getpid());
    return SdkError::SUCCESS;
}

void cmm_client_set_event_callback(ManagerClient* c, ManagerEventCallback callback, void* user) {
    c->callback = callback;
    c->callbackUser = user;
}

SdkError cmm_client_connect(ManagerClient* c) {
    if (c->fd < 0) return SdkError::INVALIDSTATE;
    // Connecting clears `leaving`, so reconnect attempts are allowed again after a disconnect.
    c->leaving = false;
    if (c->pending.active) return SdkError::INVALIDSTATE;
    // A taken request is released again on every failure below.
    SdkError e = protocol_client_take_request(&c->protocol, kManagerOpConnect);
    if (e != SdkError::SUCCESS) return e;
    ManagerDatagram message;
    BodyWriter body = message.body();
    e = WriteConnectRequest(body, FixedText(c->appName, sizeof c->appName), c->processId);
    if (e == SdkError::SUCCESS)
        e = protocol_client_send_request(&c->protocol, &message, body.size());
    if (e != SdkError::SUCCESS) {
        protocol_client_release_request(&c->protocol);
        return e;
    }
    // The response may in principle have been handled already inside a nested report; only a
    // request still in flight is pending.
    if (c->protocol.request.used) {
        // Only a request still in flight is recorded, under the sequence the protocol client gave
        // it.
        c->pending = {true, kManagerOpConnect, c->protocol.request.sequence};
    }
    return SdkError::SUCCESS;
}

SdkError cmm_client_disconnect(ManagerClient* c) {
    // `leaving` is set before the timer is cancelled, so nothing re-arms it. An already
    // disconnected client sends nothing.
    c->leaving = true;
    if (c->reconnectTimer) event_timer_cancel(c->reconnectTimer);
    if (c->state == kManagerDisconnected) return SdkError::SUCCESS;
    return protocol_client_disconnect(&c->protocol);
}

int cmm_client_get_state(const ManagerClient* c) {
    // A null client reads as disconnected.
    return c ? c->state : kManagerDisconnected;
}

const ManagerOptions* cmm_client_get_options(const ManagerClient* c) {
    // This is null until options arrive, and again after the connection is lost.
    return c && c->optionsValid ? &c->options : nullptr;
}

const ManagerState* cmm_client_get_manager_state(const ManagerClient* c) {
    return c && c->stateValid ? &c->managerState : nullptr;
}

ConfigRequest* cmm_client_config_record(ManagerClient* c) {
    // The record belongs to the client and lives as long as it does.
    return &c->config;
}

SdkError cmm_client_set_system_config(ManagerClient* c, const ConfigRequest* config) {
    if (!c || !config) return SdkError::INVALIDPARAMETER;
    // A second request is refused while one is still pending.
    if (c->pending.active) return SdkError::INVALIDSTATE;
    SdkError e = protocol_client_take_request(&c->protocol, kManagerOpSetConfig);
    if (e != SdkError::SUCCESS) return e;
    if (config->flags & kConfigHasLock)
        Log(c, ManagerFormat("writing lock value %d\n", config->lock ? 1 : 0));
    ManagerDatagram message;
    BodyWriter body = message.body();
    e = WriteConfigRequest(body, *config);
    if (e == SdkError::SUCCESS) {
        Log(c, "cmm_client_set_system_config: Sending SET CONFIG request with config:\n" +
                   FormatConfig(*config));
        e = protocol_client_send_request(&c->protocol, &message, body.size());
    }
    if (e != SdkError::SUCCESS) {
        protocol_client_release_request(&c->protocol);
        return e;
    }
    // This is recorded unconditionally, unlike in cmm_client_connect.
    c->pending = {true, kManagerOpSetConfig, c->protocol.request.sequence};
    Log(c, ManagerFormat("cmm_client_set_system_config: Sent request, request id is %p\n",
                         static_cast<void*>(&c->pending)));
    return SdkError::SUCCESS;
}

void cmm_client_destroy(ManagerClient* c) {
    if (!c) return;
    c->leaving = true;
    // The timer is deleted before the protocol client is stopped and the socket is closed.
    if (c->reconnectTimer) event_timer_delete(c->reconnectTimer);
    c->reconnectTimer = nullptr;
    protocol_client_stop(&c->protocol);
    if (c->fd >= 0) sdk_socket_close(c->fd);
    c->fd = -1;
    c->pending = {};
    // The cached options, state and flags are left as they are, and no callback is made.
    c->state = kManagerDisconnected;
}

void cmm_client_delete(ManagerClient* c) {
    if (!c) return;
    cmm_client_destroy(c);
    delete c;
}

void cmm_client_on_event(ProtocolClient*, const ProtocolEvent& event, void* context) {
    auto* c = static_cast<ManagerClient*>(context);
    // The protocol flags are logged before the report is handled.
    Log(c, ManagerFormat("cmm_client_on_event: flags=0x%08x\n", ProtocolFlags(event)));
    std::uint32_t flags = 0;
    switch (event.kind) {
        case ProtocolEventKind::StateChanged:
            OnStateChanged(c, event, &flags);
            break;
        case ProtocolEventKind::Response:
            OnResponse(c, event, &flags);
            break;
        case ProtocolEventKind::Event:
            OnManagerMessage(c, event, &flags);
            break;
    }
    // The report's own result is passed along with the gathered flags.
    if (flags != 0 && c->callback)
        c->callback(c, ManagerEventInfo{flags, event.result}, c->callbackUser);
}
