#include "dante/transport/conmon_transport.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "common/text_conversion.h"
#include "dante/conmon/conmon_client.h"
#include "dante/runtime/dante_runtime.h"
#include "dante/transport/transport_frame.h"
#include "platform/clock.h"

namespace {

constexpr char kClientName[] = "vendor_controller";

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
    if (deviceName) {
        const std::string name = ToUtf8(deviceName);
        deviceName_ = std::make_unique<char[]>(name.size() + 1);
        std::memcpy(deviceName_.get(), name.c_str(), name.size() + 1);
    }
}

ConMonTransport::~ConMonTransport() {
    // Without DanteLock (the runtime is gone) nothing of the client may be touched.
    if (dante_lock_acquire(kDanteLockForever)) {
        releaseClient();
        dante_lock_release();
    }
    dropReply();
}

int ConMonTransport::open(std::uint32_t timeout_ms) {
    const std::uint32_t start = clock_.tickMs();
    if (!dante_lock_acquire(timeout_ms)) return 0;
    DanteContext* context = dante_context();
    if (!context || conmon_client_config_new(kClientName, &config_) != SdkError::SUCCESS) {
        config_ = nullptr;
        dante_lock_release();
        return 0;
    }
    config_->servicePort = options_.servicePort;
    if (conmon_client_new(context, config_, &client_) != SdkError::SUCCESS) {
        client_ = nullptr;
        conmon_client_config_delete(config_);
        config_ = nullptr;
        dante_lock_release();
        return 0;
    }
    conmon_client_set_context(client_, this);
    conmon_client_set_connection_state_changed_callback(client_, &onStateChanged);
    conmon_client_set_networks_changed_callback(client_, &DoNothing);
    conmon_client_set_dante_device_name_changed_callback(client_, &DoNothing);
    conmon_client_set_event_flags_callback(client_, &IgnoreEventFlags);
    connectionState_ = NO_CONNECTION;
    if (conmon_client_local_auto_connect(client_) != SdkError::SUCCESS) return failOpen();

    if (!waitFor([this] { return connectionState_ == CONNECTED; }, start, timeout_ms))
        return failOpen();
    if (!waitFor([this] { return conmon_client_is_remote_ready(client_) != 0; }, start, timeout_ms))
        return failOpen();

    registered_ = 0;
    registerStatus_ = SdkError::SUCCESS;
    if (conmon_client_register_monitoring_messages(client_, &onRegistered, nullptr, kChannelStatus,
                                                   kChannelIndexRemote,
                                                   &onStatusMessage) != SdkError::SUCCESS)
        return failOpen();
    if (!waitFor([this] { return registered_ != 0; }, start, timeout_ms))
        registerStatus_ = SdkError::TIMEDOUT;
    if (registerStatus_ != SdkError::SUCCESS) return failOpen();

    subscribed_ = 0;
    subscribeStatus_ = SdkError::SUCCESS;
    if (conmon_client_subscribe(client_, &onSubscribed, nullptr, kChannelStatus,
                                deviceName_ ? deviceName_.get() : "") != SdkError::SUCCESS)
        return failOpen();
    if (!waitFor([this] { return subscribed_ != 0; }, start, timeout_ms))
        subscribeStatus_ = SdkError::TIMEDOUT;
    if (subscribeStatus_ != SdkError::SUCCESS) return failOpen();

    open_ = 1;
    dante_lock_release();
    return 1;
}

template <typename Done>
bool ConMonTransport::waitFor(Done done, std::uint32_t start, std::uint32_t timeout_ms) {
    EventLoop* loop = DanteLoop();
    while (!done()) {
        processOnce(loop);
        if (done()) break;
        if (TickElapsed(start, clock_.tickMs()) >= timeout_ms) return false;
    }
    return true;
}

int ConMonTransport::failOpen() {
    releaseClient();
    dante_lock_release();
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
    if (open_ && dante_lock_acquire(kDanteLockForever)) {
        if (client_) conmon_client_local_disconnect(client_);
        releaseClient();
        dante_lock_release();
    }
    dropReply();
    return 1;
}

int ConMonTransport::sendFrame(const std::uint8_t* data, int length, std::uint32_t frameId,
                               std::uint32_t timeout_ms) {
    if (!isOpen() || length < 0) return 0;
    if (!dante_lock_acquire(std::max(timeout_ms, kTransportLockFloorMs))) return 0;
    // A payload that does not fit the route's body limit is refused before anything is sent:
    // cutting it would hand the unit a frame it cannot check.
    const std::size_t bodyLimit = client_ ? conmon_client_max_body_size(client_) : 0;
    std::uint8_t frame[kTransportFrameMaxBody];
    const std::size_t frameLength =
        EncodeTransportFrame(frameId, data, static_cast<std::size_t>(length), frame,
                             std::min<std::size_t>(bodyLimit, sizeof frame));
    if (frameLength == 0) {
        dante_lock_release();
        return 0;
    }
    const DeliveryTimeout deliveryTimeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    sent_ = 0;
    sendStatus_ = SdkError::SUCCESS;
    replyHeld_ = 0;  // a reply that came before this send is never taken for its answer

    const std::uint32_t start = clock_.tickMs();
    if (conmon_client_send_control_message(
            client_, &onSent, nullptr, deviceName_ ? deviceName_.get() : "", kVendorMessageCode,
            kVornaVendorId, frame, static_cast<std::uint16_t>(frameLength),
            &deliveryTimeout) != SdkError::SUCCESS) {
        dante_lock_release();
        return 0;
    }
    waitFor([this] { return sent_ != 0; }, start, timeout_ms);
    const int accepted = sent_ && sendStatus_ == SdkError::SUCCESS;
    dante_lock_release();
    return accepted;
}

int ConMonTransport::receiveFrame(std::uint8_t* buffer, int capacity, std::uint32_t frameId,
                                  std::uint32_t timeout_ms) {
    if (!isOpen()) return 0;
    if (!dante_lock_acquire(std::max(timeout_ms, kTransportLockFloorMs))) return 0;
    // With a time-out of 0 this is exactly one pass.
    if (!waitFor([this] { return replyHeld_ != 0; }, clock_.tickMs(), timeout_ms)) {
        dante_lock_release();
        return 0;
    }
    replyHeld_ = 0;
    int copied = 0;
    TransportFrameView view;
    if (reply_ && DecodeTransportFrame(reply_.get(), replyLength_, &view) &&
        view.frameId == frameId) {
        const std::size_t n =
            std::min<std::size_t>(capacity > 0 ? capacity : 0, view.payloadLength);
        if (n) std::memcpy(buffer, view.payload, n);
        copied = static_cast<int>(n);
    }
    dropReply();
    dante_lock_release();
    return copied;
}

void ConMonTransport::onStateChanged(ConMonClient* client) {
    Owner(client)->connectionState_ = conmon_client_state(client);
}

void ConMonTransport::onRegistered(ConMonClient* client, PendingRequest*, SdkError status) {
    ConMonTransport* self = Owner(client);
    self->registered_ = 1;
    self->registerStatus_ = status;
}

void ConMonTransport::onSubscribed(ConMonClient* client, PendingRequest*, SdkError status) {
    ConMonTransport* self = Owner(client);
    self->subscribed_ = 1;
    self->subscribeStatus_ = status;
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
    if (std::memcmp(message->head.vendorId, kVornaVendorId, sizeof kVornaVendorId) != 0) return;

    self->dropReply();
    const std::uint16_t length = message->bodyLength;
    std::unique_ptr<std::uint8_t[]> copy(new (std::nothrow) std::uint8_t[length ? length : 1]());
    if (!copy) return;  // the old body is gone, the length is 0, the flag stays as it was
    if (length) std::memcpy(copy.get(), body, length);
    self->reply_ = std::move(copy);
    self->replyLength_ = length;
    self->replyHeld_ = 1;
}
