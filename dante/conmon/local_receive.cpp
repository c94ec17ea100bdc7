// What arrives on a ConMonClient's local socket: validation, the matching of responses to
// their requests, the Connect response with its version fallback, events, and the refusal that
// tells of an absent service.
#include "common/byte_io.h"
#include "dante/conmon/client_internal.h"
#include "dante/conmon/conmon_log.h"
#include "dante/conmon/local_validate.h"
#include "dante/runtime/sdk_socket.h"

namespace {

// The version fallback in OnConnectResponse applies only when this client spoke at least this
// version and the service's Invalid size answer came in an older one.
constexpr std::uint16_t kVersionWithAutomatic = 0x1400;

// Returns true when the response led to a new Connect (the caller then leaves the connection
// timer alone).
bool OnConnectResponse(ConMonClient* c, PendingRequest* entry, const LocalHeader& h,
                       const std::uint8_t* data, std::size_t size) {
    static const char* kOp = "conmon_client_local_on_connect_response";
    LocalConnection& l = c->local;
    // The completion is copied out before the entry is released below, so it can still be passed
    // to a resent Connect or called at the end.
    ConMonCompletionFn completion = entry->completion;
    // Example: config version 0x1503, reply kind 4 in version 0x1300: protocolVersion becomes
    // 0x1300 and Connect is resent. If the resend fails, handling falls through and kind 4 is
    // treated as a failed Connect.
    if (h.kind == kLocalInvalidSize && c->config.protocolVersion >= kVersionWithAutomatic &&
        h.version < kVersionWithAutomatic) {
        // An older service: ask once more in its version and keep that version from now on.
        c->config.protocolVersion = h.version;
        ccl_release_own(l);
        if (ccl_send_connect(c, completion) == SdkError::SUCCESS) return true;
    }
    if (h.kind == kLocalResponse) {
        // A successful Connect response is accepted only on the own entry; a Connect found among
        // the pending entries is completed with INVALIDDATA, and its connection data is not
        // stored.
        if (entry != &l.own) {
            ConMonWarning("%s: connection handle mismatch, ignoring message!\n", kOp);
            conmon_client_complete(c, entry, SdkError::INVALIDDATA);
            return false;
        }
        conmon_client_set_ipc_connect_response_data(c, data, size);
    }
    // From here the own entry is free again for the next Connect or NULL request.
    ccl_release_own(l);
    if (l.automatic) {
        if (h.kind == kLocalResponse) {
            ccl_to_state(c, kOp, CONNECTED, "auto-connection completed", true);
        } else {
            // The service refused us. A socket left open here would make every later attempt
            // stop at "Already connected"; closing it lets the reconnection start afresh.
            ccl_close_socket(c, false);
            ccl_to_state(c, kOp, RECONNECT_PENDING, "auto-connection failed", true);
        }
        return false;
    }
    // A refused manual Connect leaves the state unchanged and reports the mapped status only
    // through the saved completion.
    if (h.kind == kLocalResponse)
        ccl_to_state(c, kOp, CONNECTED, "manual connection completed", true);
    if (completion != nullptr) completion(c, entry, LocalStatusToSdkError(h.kind));
    return false;
}

// The own slot is checked first, so it wins if a pending entry shares its sequence. Entries marked
// `domain` are skipped and never match a local response.
PendingRequest* FindEntry(ConMonClient* c, std::uint16_t sequence) {
    if (c->local.own.inUse && c->local.own.sequence == sequence) return &c->local.own;
    for (auto& entry : c->pending)
        if (entry.inUse && !entry.domain && entry.sequence == sequence) return &entry;
    return nullptr;
}

void ProcessResponse(ConMonClient* c, const LocalHeader& h, const std::uint8_t* data,
                     std::size_t size) {
    static const char* kOp = "process_local_message";
    PendingRequest* entry = FindEntry(c, h.sequence);
    if (entry == nullptr) {
        ConMonWarning("%s: Unhandled response seqnum=0x%04x opcode=0x%04x\n", kOp, h.sequence,
                      h.opcode);
        return;
    }
    // A sequence match with the wrong opcode still consumes the entry, which is completed with
    // INVALIDDATA.
    if (entry->opcode != h.opcode) {
        ConMonWarning("%s: Response seqnum=0x%04x has opcode 0x%04x, expected 0x%04x\n", kOp,
                      h.sequence, h.opcode, entry->opcode);
        conmon_client_complete(c, entry, SdkError::INVALIDDATA);
        return;
    }
    bool own = entry == &c->local.own;
    switch (h.opcode) {
        case kOpNull:
            // A NULL response on the own slot only frees it and reports to no completion.
            if (own) {
                ccl_release_own(c->local);
                return;
            }
            break;
        case kOpSetDanteDeviceName:
            if (h.kind == kLocalResponse) {
                ByteReader in(data, size);
                // The confirmed name is read from offset 10 within the 32-byte field; validation
                // has already required at least 42 bytes.
                in.text(10, kLocalNameField, c->deviceName);
            }
            break;
        case kOpSubscribe:
            // A size of 11 or more means at least one byte follows the header. A header-only
            // response falls through to the generic completion below.
            if (h.kind == kLocalResponse && size >= 11) {
                const ConMonSubscription* changed[kSubscriptionSlots];
                std::size_t count = 0;
                SdkError applied =
                    conmon_client_apply_subscription_records(c, data, size, changed, &count);
                (void)
                    applied;  // records applied before a failure stay; the request itself succeeded
                // Completion comes before the subscriptionsChanged callback, which receives the
                // `count` records that the apply step reported as changed.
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
    // A result of 0 means the message is well formed. Only then is the header decoded, and its
    // return value can be ignored because validation already required 10 bytes.
    std::uint16_t status = ValidateLocalMessage(data, size);
    if (status != 0) {
        ConMonWarning("%s: Error validating: %s!\n", "process_local_message",
                      LocalStatusName(status));
        return;
    }
    LocalHeader h;
    DecodeLocalHeader(data, size, h);
    if (h.kind == kLocalEvent) {
        conmon_client_handle_local_event_message(c, data, size);
    } else if (h.opcode == kOpConnect) {
        PendingRequest* entry = FindEntry(c, h.sequence);
        if (entry != nullptr && entry->opcode == kOpConnect) {
            // When a Connect has just been resent in an older version, the connection timer is
            // left as it is.
            if (OnConnectResponse(c, entry, h, data, size)) return;
        } else {
            ProcessResponse(c, h, data, size);
        }
    } else {
        ProcessResponse(c, h, data, size);
    }
    // Every valid datagram except a resent Connect rearms the timer, including events and
    // unmatched responses.
    ccl_rearm_connection_timer(c->local);
}

void OnSocketError(ConMonClient* c, SdkError error) {
    static const char* kOp = "conmon_client_local_on_socket_error";
    LocalConnection& l = c->local;
    if (l.state == CONNECTING)
        ConMonLog("%s: Got a CONNREFUSED while waiting for a connect response, aborting connect\n",
                  kOp);
    // A refusal while connecting, or while an automatic connection is up, closes the socket,
    // clears connection data and schedules a reconnection. In any other state it is only logged.
    if (l.state == CONNECTING || (l.state == CONNECTED && l.automatic)) {
        ccl_close_socket(c, false);
        conmon_client_clear_connection_data(c);
        ccl_to_state(c, kOp, RECONNECT_PENDING, "auto-connection disconnected", true);
        return;
    }
    ConMonWarning("%s: Error reading local socket: %s\n", "conmon_client_process_sockets_inner",
                  SdkErrorText(error, 0).c_str());
}

}  // namespace

void ccl_handle_socket_event(EventLoop*, int, void* user) {
    auto* c = static_cast<ConMonClient*>(user);
    // conmon_client_process_sockets_inner: one datagram per readiness.
    std::size_t got = 0;
    SdkError e = sdk_udp_recv(c->local.socket, c->receiveBuffer, sizeof(c->receiveBuffer), &got);
    // Truncated datagrams count as received, while timeouts and errors do not.
    if (e == SdkError::SUCCESS || e == SdkError::MSGSIZE) ++c->local.datagramsReceived;
    switch (e) {
        case SdkError::SUCCESS:
            ProcessLocalMessage(c, c->receiveBuffer, got);
            return;
        case SdkError::MSGSIZE:
            // Longer than any message of the protocol: only its first bytes arrived.
            ConMonWarning("%s: Error validating: %s!\n", "process_local_message",
                          LocalStatusName(kLocalInvalidSize));
            return;
        // Timeout and interruption are not errors; the next readiness event reads again.
        case SdkError::TIMEDOUT:
        case SdkError::INTERRUPTED:
            return;
        case SdkError::CONNREFUSED:
        case SdkError::CONNRESET:
            OnSocketError(c, e);
            return;
        default:
            ConMonWarning("%s: Error reading local socket: %s\n",
                          "conmon_client_process_sockets_inner", SdkErrorText(e, 0).c_str());
            return;
    }
}
