// The domain plug-in as the programs register it: the context builds the facility and the
// handler, the handler's events reach the domain hook, and the layers hear the connection,
// the payloads and the current domain through the facility.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "common/ignore_result.h"
#include "dante/domain/domain_facility.h"
#include "domains/handler/dante_domain_handler.h"
#include "domains/plugin/domain_plugin.h"
#include "domains/tls/tls_frame.h"
#include "sim/ddm/ddm_server.h"

namespace {

using namespace std::chrono_literals;

// Registers the plug-in and the hook, then builds a context. It gets the handler and facility,
// routes the handler's events to the hook, and listens on the facility. Each callback records into
// this fixture.
class DomainPlugin : public testing::Test {
  protected:
    void SetUp() override {
        domain_plugin_register();
        // The fixture is the hook's user pointer, and OnHook receives it as window.
        dante_set_domain_hook(&OnHook, this);
        ASSERT_EQ(dante_context_new(&ctx), SdkError::SUCCESS);
        handler = static_cast<dante_domain_handler*>(dante_context_domain_handler(ctx));
        facility = domain_facility_of(dante_context_runtime(ctx));
        ASSERT_NE(handler, nullptr);
        ASSERT_NE(facility, nullptr);
        // Hands the handler's events to the hook set above, which fills hookFlags.
        domain_plugin_ops()->installEventCallback(handler);
        DomainFacilityListener listener;
        listener.user = this;
        listener.payload = &OnPayload;
        listener.connectedChanged = &OnConnected;
        listener.currentDomainChanged = &OnCurrent;
        ASSERT_EQ(domain_facility_add_listener(facility, &listener, &listenerId),
                  SdkError::SUCCESS);
    }
    // Deletes the context while the hook is still set, then clears the hook and the domain
    // registration, so the next test registers from scratch.
    void TearDown() override {
        dante_context_delete(ctx);
        dante_set_domain_hook(nullptr, nullptr);
        dante_register_domain(nullptr);
    }
    // Runs loop passes until the condition holds, giving up after 10 seconds.
    bool runUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            IgnoreResult(processOnce(dante_context_event_loop(ctx)),
                         "a failed pass reports itself; the loop's own bound ends the wait");
        }
        return true;
    }

    DanteContext* ctx = nullptr;
    dante_domain_handler* handler = nullptr;
    DomainFacility* facility = nullptr;
    int listenerId = 0;
    std::vector<std::uint32_t> hookFlags;
    std::vector<std::vector<std::uint8_t>> payloads;
    int connectedChanges = 0;
    int currentChanges = 0;
    // When set, OnCurrent sends a payload from inside the current-domain callback.
    bool greet = false;

  private:
    static DomainPlugin* Self(void* user) { return static_cast<DomainPlugin*>(user); }
    static void OnHook(void* window, const void* event) {
        Self(window)->hookFlags.push_back(static_cast<const DomainEvent*>(event)->flags);
    }
    static void OnPayload(void* user, const std::uint8_t* p, std::size_t n) {
        Self(user)->payloads.emplace_back(p, p + n);
    }
    static void OnConnected(void* user) { ++Self(user)->connectedChanges; }
    static void OnCurrent(void* user) {
        DomainPlugin* self = Self(user);
        ++self->currentChanges;
        // A layer that tells the Domain Manager at once when the domain changes.
        const std::uint8_t hello[] = {0x48, 0x49};
        if (self->greet) {
            EXPECT_EQ(domain_facility_send_payload(self->facility, hello, sizeof hello),
                      SdkError::SUCCESS);
        }
    }
};

// Connects to a simulated Domain Manager and passes a payload each way. It then sets a current
// domain and stops the server, checking what the listener and the hook heard at each step.
TEST_F(DomainPlugin, LayersHearTheHandlerThroughTheFacility) {
    DdmServer server{DdmOptions{}};
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    std::vector<std::uint8_t> relayed;
    server.link().setPayloadHook([&](const std::vector<std::uint8_t>& p) { relayed = p; });

    // 1 is the unconnected state and 2 the connected one, as the waits further down show. Sending
    // is refused until the link is up.
    EXPECT_EQ(domain_facility_connected(facility), 1);
    const std::uint8_t ping[] = {0xAB};
    EXPECT_EQ(domain_facility_send_payload(facility, ping, 1), SdkError::INVALIDSTATE);
    EXPECT_EQ(dante_domain_handler_set_ddm_address(handler, "127.0.0.1", server.httpsPort()),
              SdkError::SUCCESS);
    ASSERT_EQ(dante_domain_handler_connect_ddm(handler, "admin", "secret"), SdkError::SUCCESS);
    ASSERT_TRUE(runUntil([&] { return domain_facility_connected(facility) == 2; }));
    EXPECT_EQ(connectedChanges, 1);
    ASSERT_FALSE(hookFlags.empty());
    EXPECT_TRUE(hookFlags.back() & kDomainEventListChanged);

    server.link().send(kTlsMessagePayload, {9, 8, 7});
    ASSERT_TRUE(runUntil([&] { return !payloads.empty(); }));
    EXPECT_EQ(payloads[0], (std::vector<std::uint8_t>{9, 8, 7}));
    ASSERT_EQ(domain_facility_send_payload(facility, ping, 1), SdkError::SUCCESS);
    ASSERT_TRUE(server.link().waitFor([](const DdmLinkStats& s) { return s.payloads == 1; }, 5s));
    EXPECT_EQ(relayed, std::vector<std::uint8_t>{0xAB});

    ASSERT_EQ(dante_domain_handler_set_current_domain(handler, 1), SdkError::SUCCESS);
    EXPECT_EQ(currentChanges, 1);
    std::uint8_t id[16];
    std::uint32_t flags = 0;
    std::uint32_t access = 0;
    domain_facility_summary(facility, id, &flags, &access);
    // The current domain's id, flags 2 (no extra flags sent) and access 0x1 come from the
    // simulator's default domain number 1.
    EXPECT_EQ(id[0], 0xA1);
    EXPECT_EQ(flags, 2u);
    EXPECT_EQ(access, 0x1u);  // level 1, no access block
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    ASSERT_EQ(domain_facility_endpoint(facility, true, &address, &port), SdkError::SUCCESS);
    EXPECT_EQ(address, 0x7F000001u);

    server.stop();
    ASSERT_TRUE(runUntil([&] { return domain_facility_connected(facility) == 1; }));
    EXPECT_EQ(connectedChanges, 2);
    // Losing the server moves the current domain back to the ad-hoc domain, so the listener hears
    // a second change and the hook an error.
    EXPECT_EQ(currentChanges, 2);  // back to the ad-hoc domain
    EXPECT_TRUE(hookFlags.back() & kDomainEventError);
}

// A listener that sends from inside its current-domain callback must not stop the hook from
// getting the events of that same change.
TEST_F(DomainPlugin, ALayerSendingWhenTheDomainChangesLeavesTheEventsToTheHook) {
    DdmServer server{DdmOptions{}};
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    EXPECT_EQ(dante_domain_handler_set_ddm_address(handler, "127.0.0.1", server.httpsPort()),
              SdkError::SUCCESS);
    ASSERT_EQ(dante_domain_handler_connect_ddm(handler, "admin", "secret"), SdkError::SUCCESS);
    ASSERT_TRUE(runUntil([&] { return domain_facility_connected(facility) == 2; }));
    greet = true;
    ASSERT_EQ(dante_domain_handler_set_current_domain(handler, 2), SdkError::SUCCESS);
    // Cleared so that only the events of the list change below are compared.
    hookFlags.clear();

    // Studio B leaves the list: the layer sends while the handler is still telling everyone.
    server.link().sendDomainList({DdmOptions().domains[0]});
    ASSERT_TRUE(runUntil([&] { return currentChanges == 2; }));
    // Two payloads reach the server: one when domain 2 was chosen, and one when its removal moved
    // the current domain away.
    ASSERT_TRUE(server.link().waitFor([](const DdmLinkStats& s) { return s.payloads == 2; }, 5s));
    // The main window still learns of the new list and the new current domain.
    EXPECT_EQ(hookFlags,
              std::vector<std::uint32_t>{kDomainEventCurrentChanged | kDomainEventListChanged});
}

}  // namespace
