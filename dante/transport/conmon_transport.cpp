/*
 * Carries bootloader frames to one Dante unit through a ConMon client. open() creates and connects
 * the client, picks a route in a mixed domain, registers for status messages and subscribes to the
 * unit, and each step waits on a flag that a static callback sets. The callbacks find the
 * transport through the client's context pointer and write completion flags, statuses and the
 * newest reply into its members, while waitFor turns the EventLoop until a flag is set or time
 * runs out. sendFrame and receiveFrame need a successful open(), and open, close, sendFrame,
 * receiveFrame and the destructor take DanteLock before touching the client.
 */
#include "dante/transport/conmon_transport.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "common/ignore_result.h"
#include "common/text_conversion.h"
#include "dante/conmon/conmon_client.h"
#include "dante/conmon/conmon_log.h"
#include "dante/runtime/dante_runtime.h"
#include "dante/transport/transport_frame.h"
#include "platform/clock.h"

namespace {

constexpr char kClientName[] = "vendor_controller";
// How long a send still waits for the service's acceptance once the unit has answered.
constexpr std::uint32_t kAcceptanceGraceMs = 50;

void DoNothing(ConMonClient*) {}
void IgnoreEventFlags(const ConMonEventInfo*) {}

EventLoop* DanteLoop() {
    return dante_context_event_loop(dante_context());
}

ConMonTransport* Owner(ConMonClient* client) {
    return static_cast<ConMonTransport*>(conmon_client_get_context(client));
}

}  // namespace

ConMonTransport::ConMonTransport(const char16_t* deviceName, ConMonTransportOptions options)
    : options_(options), clock_(options.clock ? *options.clock : SystemClock()) {
    // A null name leaves deviceName_ null. The calls below then address the unit as an empty
    // string, and onStatusMessage accepts no reply.
    if (deviceName) {
        const std::string name = ToUtf8(deviceName);
        deviceName_ = std::make_unique<char[]>(name.size() + 1);
        std::memcpy(deviceName_.get(), name.c_str(), name.size() + 1);
    }
}

ConMonTransport::~ConMonTransport() {
    {
        // Without DanteLock (the runtime is gone) nothing of the client may be touched.
        DanteLockGuard lock(kDanteLockForever);
        if (lock.held()) releaseClient();
    }
    dropReply();
}

int ConMonTransport::open(std::uint32_t timeout_ms) {
    // One start tick bounds every wait below, so the whole of open() stays within timeout_ms
    // instead of each step getting its own allowance.
    const std::uint32_t start = clock_.tickMs();
    DanteLockGuard lock(timeout_ms);
    if (!lock.held()) return 0;
    DanteContext* context = dante_context();
    if (!context || conmon_client_config_new(kClientName, &config_) != SdkError::SUCCESS) {
        config_ = nullptr;
        return 0;
    }
    config_->servicePort = options_.servicePort;
    const SdkError created = conmon_client_new(context, config_, &client_);
    if (created != SdkError::SUCCESS) {
        client_ = nullptr;
        return failOpen(std::string("no ConMon client in this domain: ") + SdkErrorName(created));
    }
    // The context is set before any callback is installed, so Owner() finds this transport
    // whenever a callback runs.
    conmon_client_set_context(client_, this);
    conmon_client_set_connection_state_changed_callback(client_, &onStateChanged);
    conmon_client_set_networks_changed_callback(client_, &DoNothing);
    conmon_client_set_dante_device_name_changed_callback(client_, &DoNothing);
    conmon_client_set_event_flags_callback(client_, &IgnoreEventFlags);
    // This is reset before connecting so that a state left over from an earlier open cannot
    // satisfy the wait below.
    connectionState_ = NO_CONNECTION;
    if (conmon_client_local_auto_connect(client_) != SdkError::SUCCESS)
        return failOpen("the local ConMon service could not be asked");

    if (!waitFor([this] { return connectionState_ == CONNECTED; }, start, timeout_ms))
        return failOpen("no connection to the local ConMon service");
    if (!waitFor([this] { return conmon_client_is_remote_ready(client_) != 0; }, start, timeout_ms))
        return failOpen("not ready to reach other devices");
    // Only a mixed domain asks the Domain Manager; any other domain keeps the client's default
    // route.
    if (conmon_client_domain_mixed(client_)) chooseRoute(start, timeout_ms);

    registered_ = 0;
    registerStatus_ = SdkError::SUCCESS;
    SdkError e = conmon_client_register_monitoring_messages(
        client_, &onRegistered, nullptr, kChannelStatus, kChannelIndexRemote, &onStatusMessage);
    if (e == SdkError::SUCCESS && !waitFor([this] { return registered_ != 0; }, start, timeout_ms))
        e = SdkError::TIMEDOUT;
    // The outcome is decided in this order: a refused request, then a time-out, then the status
    // that onRegistered reported.
    if (e == SdkError::SUCCESS) e = registerStatus_;
    if (e != SdkError::SUCCESS)
        return failOpen(std::string("registration for the unit's answers failed: ") +
                        SdkErrorName(e));

    subscribed_ = 0;
    subscribeStatus_ = SdkError::SUCCESS;
    e = conmon_client_subscribe(client_, &onSubscribed, nullptr, kChannelStatus,
                                deviceName_ ? deviceName_.get() : "");
    if (e == SdkError::SUCCESS && !waitFor([this] { return subscribed_ != 0; }, start, timeout_ms))
        e = SdkError::TIMEDOUT;
    if (e == SdkError::SUCCESS) e = subscribeStatus_;
    if (e != SdkError::SUCCESS)
        return failOpen(std::string("subscription to the unit failed: ") + SdkErrorName(e));

    // An empty problem records the route in the notes and clears any earlier problem without
    // logging anything.
    note("");
    open_ = 1;
    return 1;
}

// Reading of a domain where local DNS-SD and the Domain Manager are both in use (or local
// DNS-SD alone in a managed domain): the units the Domain Manager knows are reached through it,
// every other unit through the local service, as the local browse finds them. Asking costs at
// most kRouteLookupMs for a unit the Domain Manager keeps silent about.
void ConMonTransport::chooseRoute(std::uint32_t start, std::uint32_t timeout_ms) {
    // For example, a timeout of 5000 ms with 1200 ms spent leaves 3800, which is capped at
    // kRouteLookupMs to 2000. When the time is already used up, wait is 0, no lookup is made and e
    // stays TIMEDOUT, so the local route is taken.
    const std::uint32_t spent = TickElapsed(start, clock_.tickMs());
    const std::uint32_t wait =
        std::min(spent < timeout_ms ? timeout_ms - spent : 0, kRouteLookupMs);
    SdkError e = SdkError::TIMEDOUT;
    if (wait != 0) {
        // The milliseconds are split into whole seconds and the remainder times 1000, so 2000 ms
        // gives {2, 0} and 1250 ms gives {1, 250000}.
        const DeliveryTimeout limit{wait / 1000, (wait % 1000) * 1000};
        found_ = 0;
        PendingRequest* request = nullptr;
        e = conmon_client_find_device(client_, &onFound, &request,
                                      deviceName_ ? deviceName_.get() : "", &limit);
        if (e == SdkError::SUCCESS) {
            if (waitFor([this] { return found_ != 0; }, clock_.tickMs(), wait)) {
                e = foundStatus_;
            } else {
                IgnoreResult(conmon_client_cancel_request(client_, request),
                             "a request that ended already has nothing to cancel");
                e = SdkError::TIMEDOUT;
            }
        }
    }
    std::string said;
    // A NOTFOUND and a time-out both count as not knowing the unit; any other failure is reported
    // with its name.
    if (e == SdkError::SUCCESS)
        said = "it knows the unit";
    else if (e == SdkError::NOTFOUND || e == SdkError::TIMEDOUT)
        said = "it does not know the unit";
    else
        said = std::string("it refused the lookup: ") + SdkErrorName(e);
    // Any outcome other than SUCCESS switches the client to the local route, so the unit is then
    // reached through the local service.
    if (e != SdkError::SUCCESS)
        IgnoreResult(conmon_client_use_local_route(client_, true),
                     "only a null client fails, and this one is open");
    ConMonWarning("%s: %s: the Domain Manager: %s; through %s\n", "ConMonTransport::open",
                  deviceName_ ? deviceName_.get() : "", said.c_str(),
                  conmon_client_route_name(client_));
    if (options_.notes) options_.notes->domainManager = said;
}

void ConMonTransport::note(const std::string& problem) {
    // Without a client the route reads "no ConMon client", for example after conmon_client_new
    // failed and client_ was nulled before failOpen.
    const char* route = client_ ? conmon_client_route_name(client_) : "no ConMon client";
    if (!problem.empty())
        ConMonWarning("%s: %s: through %s: %s\n", "ConMonTransport",
                      deviceName_ ? deviceName_.get() : "", route, problem.c_str());
    if (!options_.notes) return;
    options_.notes->route = route;
    options_.notes->problem = problem;
}

std::string ConMonRouteNotes::text() const {
    // Without a Domain Manager there is one route, and the local service's own report says
    // more than its name would.
    if (domainManager.empty() && route != "the Domain Manager") return {};
    const std::string outcome =
        " (" + (problem.empty() ? "the unit did not answer" : problem) + ")";
    // This is reached only when the Domain Manager was not asked but its route was taken, for
    // example "Route tried: the Domain Manager (the unit did not answer)."
    if (domainManager.empty()) return "Route tried: " + route + outcome + ".";
    if (route == "the Domain Manager")
        return "Route tried: the Domain Manager (" + domainManager + ")" + outcome + ".";
    // Here the Domain Manager was asked and another route was taken; an empty route reads as
    // "none".
    return "Routes tried: the Domain Manager (" + domainManager + "), then " +
           (route.empty() ? std::string("none") : route) + outcome + ".";
}

template <typename Done>
bool ConMonTransport::waitFor(Done done, std::uint32_t start, std::uint32_t timeout_ms) {
    EventLoop* loop = DanteLoop();
    // done() is tested before the first pass, so a condition that already holds costs no pass.
    // With timeout_ms 0 and an unmet condition, exactly one pass runs.
    while (!done()) {
        IgnoreResult(processOnce(loop),
                     "a failed pass reports itself, and the caller's own bound ends the wait");
        if (done()) break;
        // The clock is read only after a pass, so a wait can overrun timeout_ms by the length of
        // one pass.
        if (TickElapsed(start, clock_.tickMs()) >= timeout_ms) return false;
    }
    return true;
}

int ConMonTransport::failOpen(const std::string& problem) {
    note(problem);
    releaseClient();
    return 0;
}

void ConMonTransport::releaseClient() {
    if (client_) conmon_client_delete(client_);  // deletion disconnects first
    client_ = nullptr;
    if (config_) conmon_client_config_delete(config_);
    config_ = nullptr;
    open_ = 0;
}

void ConMonTransport::dropReply() {
    reply_.reset();
    replyLength_ = 0;
}

int ConMonTransport::close() {
    // A transport that never opened has no client to disconnect. close still drops any reply and
    // returns 1.
    if (open_) {
        DanteLockGuard lock(kDanteLockForever);
        if (lock.held()) {
            if (client_)
                IgnoreResult(conmon_client_local_disconnect(client_),
                             "a connection that is down already has nothing to close");
            releaseClient();
        }
    }
    dropReply();
    return 1;
}

int ConMonTransport::sendFrame(const std::uint8_t* data, int length, std::uint32_t frameId,
                               std::uint32_t timeout_ms) {
    // This fails without a note or a count.
    if (!isOpen() || length < 0) return 0;
    // For example, a 100 ms send still waits up to 2000 ms for DanteLock, while the delivery and
    // acceptance waits keep the 100 ms.
    DanteLockGuard lock(std::max(timeout_ms, kTransportLockFloorMs));
    if (!lock.held()) return notSent("DanteLock not obtained");
    // A payload that does not fit the route's body limit is refused before anything is sent:
    // cutting it would hand the unit a frame it cannot check.
    const std::size_t bodyLimit = client_ ? conmon_client_max_body_size(client_) : 0;
    std::uint8_t frame[kTransportFrameMaxBody];
    const std::size_t frameLength =
        EncodeTransportFrame(frameId, data, static_cast<std::size_t>(length), frame,
                             std::min<std::size_t>(bodyLimit, sizeof frame));
    // With no client, bodyLimit is 0 and every frame is refused. Otherwise the limit is the
    // smaller of the route's limit and the 1448-byte buffer, so a 1000-byte limit takes payloads
    // of up to 988 bytes.
    if (frameLength == 0) return notSent("frame larger than the route takes");
    const DeliveryTimeout deliveryTimeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    sent_ = 0;
    sendStatus_ = SdkError::SUCCESS;
    replyHeld_ = 0;  // a reply that came before this send is never taken for its answer

    const std::uint32_t start = clock_.tickMs();
    PendingRequest* request = nullptr;
    const SdkError status = conmon_client_send_control_message(
        client_, &onSent, &request, deviceName_ ? deviceName_.get() : "", kVendorMessageCode,
        kVornaVendorId, frame, static_cast<std::uint16_t>(frameLength), &deliveryTimeout);
    if (status != SdkError::SUCCESS) return notSent(SdkErrorText(status, 0).c_str());
    // The unit's answer proves delivery as well as the service's acceptance does: when an
    // answer is held, the acceptance gets only a short grace (for what is queued already).
    waitFor([this] { return sent_ != 0 || replyHeld_ != 0; }, start, timeout_ms);
    // For example, with a timeout of 1000 ms and the answer arriving at 300 ms, 700 ms are left,
    // so the acceptance gets min(700, 50) = 50 ms more.
    if (!sent_ && replyHeld_) {
        const std::uint32_t spent = TickElapsed(start, clock_.tickMs());
        const std::uint32_t left = spent < timeout_ms ? timeout_ms - spent : 0;
        waitFor([this] { return sent_ != 0; }, clock_.tickMs(), std::min(left, kAcceptanceGraceMs));
    }
    if (sent_) return sendStatus_ == SdkError::SUCCESS;
    // The request's slot is freed here: the client holds only a few, and an acceptance that
    // never comes would otherwise keep one for as long as the connection lasts.
    IgnoreResult(conmon_client_cancel_request(client_, request),
                 "a request that ended already has nothing to cancel");
    ++stats_.acceptancesLost;
    // An answer held without an acceptance still counts as delivered. The send returns 1 and
    // replyHeld_ stays set for receiveFrame, although acceptancesLost was counted.
    if (replyHeld_) return 1;
    // With neither an acceptance nor an answer, the send fails and the time-out is noted, but
    // sendsFailed is not counted.
    note("no acceptance within " + std::to_string(timeout_ms) + " ms");
    return 0;
}

int ConMonTransport::notSent(const char* reason) {
    ++stats_.sendsFailed;
    note(std::string("frame not sent: ") + reason);
    return 0;
}

int ConMonTransport::receiveFrame(std::uint8_t* buffer, int capacity, std::uint32_t frameId,
                                  std::uint32_t timeout_ms) {
    if (!isOpen()) return 0;
    DanteLockGuard lock(std::max(timeout_ms, kTransportLockFloorMs));
    if (!lock.held()) return 0;
    // With a time-out of 0 this is exactly one pass.
    if (!waitFor([this] { return replyHeld_ != 0; }, clock_.tickMs(), timeout_ms)) return 0;
    replyHeld_ = 0;
    int copied = 0;
    TransportFrameView view;
    // A body that fails the CRC or carries another frame id is discarded, and 0 is returned.
    if (reply_ && DecodeTransportFrame(reply_.get(), replyLength_, &view) &&
        view.frameId == frameId) {
        const std::size_t n =
            std::min<std::size_t>(capacity > 0 ? capacity : 0, view.payloadLength);
        if (n) std::memcpy(buffer, view.payload, n);
        copied = static_cast<int>(n);
    }
    // The reply is dropped in every case, so a later receive waits for a new one.
    dropReply();
    return copied;
}

void ConMonTransport::onStateChanged(ConMonClient* client) {
    Owner(client)->connectionState_ = conmon_client_state(client);
}

void ConMonTransport::onRegistered(ConMonClient* client, PendingRequest*, SdkError status) {
    ConMonTransport* self = Owner(client);
    // Each completion callback sets its flag and its status for the matching waitFor in open(),
    // chooseRoute() or sendFrame().
    self->registered_ = 1;
    self->registerStatus_ = status;
}

void ConMonTransport::onSubscribed(ConMonClient* client, PendingRequest*, SdkError status) {
    ConMonTransport* self = Owner(client);
    self->subscribed_ = 1;
    self->subscribeStatus_ = status;
}

void ConMonTransport::onFound(ConMonClient* client, PendingRequest*, SdkError status) {
    ConMonTransport* self = Owner(client);
    self->found_ = 1;
    self->foundStatus_ = status;
}

void ConMonTransport::onSent(ConMonClient* client, PendingRequest*, SdkError status) {
    ConMonTransport* self = Owner(client);
    self->sent_ = 1;
    self->sendStatus_ = status;
}

void ConMonTransport::onStatusMessage(ConMonClient* client, std::uint16_t channelType,
                                      std::uint16_t index, const ConMonMessageView* message,
                                      const std::uint8_t* body) {
    if (channelType != kChannelStatus || index != kChannelIndexRemote || !message) return;
    ConMonTransport* self = Owner(client);
    const char* source = conmon_client_get_message_source_name(client, message);
    if (!source || !self->deviceName_) return;
    if (strcasecmp(source, self->deviceName_.get()) != 0) return;
    // All 8 bytes of the vendor id must match, the two trailing zeros included.
    if (std::memcmp(message->head.vendorId, kVornaVendorId, sizeof kVornaVendorId) != 0) return;

    self->dropReply();
    const std::uint16_t length = message->bodyLength;
    // At least one byte is allocated so that an empty body still gets a buffer, and nothrow turns
    // a failed allocation into a null pointer instead of an exception.
    std::unique_ptr<std::uint8_t[]> copy(new (std::nothrow) std::uint8_t[length ? length : 1]());
    if (!copy) return;  // the old body is gone, the length is 0, the flag stays as it was
    if (length) std::memcpy(copy.get(), body, length);
    self->reply_ = std::move(copy);
    self->replyLength_ = length;
    self->replyHeld_ = 1;
}

std::size_t ConMonTransport::largestMessage() {
    // This is 1448 - 12 = 1436 bytes, the payload of the largest frame that fits the frame buffer;
    // a route with a smaller body limit takes less.
    return kTransportFrameMaxPayload;
}
