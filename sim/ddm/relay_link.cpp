/*
 * Joins a DdmRelay to a DdmLinkServer: the relay's sender writes each message to its session as a
 * payload frame, and the link's session hooks pass incoming payloads and session endings into the
 * relay.
 */
#include "sim/ddm/relay_link.h"

#include "domains/tls/tls_frame.h"

LinkedRelay::LinkedRelay(DdmLinkServer& link) : link_(link) {
    relay_ = std::make_unique<DdmRelay>(
        [&link](RelaySessionId session, const std::vector<std::uint8_t>& bytes) {
            link.sendTo(session, kTlsMessagePayload, bytes);
        });
    DdmRelay* relay = relay_.get();
    link_.setSessionHooks(
        [relay](std::uint64_t session, const std::vector<std::uint8_t>& payload) {
            relay->handlePayload(session, payload.data(), payload.size());
        },
        [relay](std::uint64_t session) { relay->sessionClosed(session); });
}

LinkedRelay::~LinkedRelay() {
    // Unhooks the link before destroying the relay, because both hooks hold a raw pointer to it.
    link_.setSessionHooks(nullptr, nullptr);
    relay_.reset();
}
