// The Domain Manager browse against the simulated Domain Manager's relays, in one process: the
// domain facility's handler services hand the browse's payloads to the relay, and the relay's
// messages come back through the facility as the handler would deliver them.
#include "discovery/browse/domain_browse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ignore_result.h"
#include "dante/domain/device_record.h"
#include "dante/domain/domain_facility.h"
#include "dante/domain/domain_message_types.h"
#include "dante/runtime/dante_runtime.h"
#include "discovery/browse/browse_internal.h"
#include "discovery/browse/conmon_txt.h"
#include "discovery/browse/db_browse.h"
#include "discovery/dnssd/dnssd.h"
#include "sim/ddm/relay.h"
#include "sim/unit/simulated_unit.h"

namespace {

// "VornaE" padded to 8 bytes with zeros. It is set as the browse's vendor filter, and every
// device's manufacturer id is compared with it as a number.
const std::uint8_t kVendor[8] = {'V', 'o', 'r', 'n', 'a', 'E', 0, 0};
const std::uint8_t kStudio[16] = {0xA1};

// Adapts domain_facility_new to the domain ops' void** output. *out is written on failure too, and
// holds whatever the call left in f.
SdkError NewFacility(DanteRuntime* rt, void** out) {
    DomainFacility* f = nullptr;
    const SdkError err = domain_facility_new(rt, &f);
    *out = f;
    return err;
}
void DeleteFacility(void* f) {
    domain_facility_delete(static_cast<DomainFacility*>(f));
}
// The last three operations are null. SetUp registers these operations before the context is
// created, and TearDown unregisters them only after the context is deleted.
const DanteDomainOps kOps = {NewFacility, DeleteFacility, nullptr, nullptr, nullptr};

// One device callback as recorded by the fixture. The manufacturer and model ids are kept as
// numbers, or 0 when the device has none.
struct Event {
    std::string name;
    int change;
    std::uint64_t manufacturer, model;
};

class DomainBrowseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dante_register_domain(&kOps);
        ASSERT_EQ(dante_context_new(&ctx_), SdkError::SUCCESS);
        facility_ = domain_facility_of(dante_context_runtime(ctx_));
        ASSERT_NE(facility_, nullptr);
        // Every message the relay sends is queued in inbox_ under mutex_, and arrived_ wakes
        // pumpUntil. The relay may deliver these messages from another thread.
        relay_ = std::make_unique<DdmRelay>(
            [this](RelaySessionId, const std::vector<std::uint8_t>& bytes) {
                std::lock_guard<std::mutex> lock(mutex_);
                inbox_.push_back(bytes);
                arrived_.notify_all();
            });
        // Two units are created whose 8-byte ids differ only in the last byte. Both have process
        // id 0x0A00, which the first test later reads back from the tree.
        for (std::uint8_t i = 1; i <= 2; ++i) {
            DeviceIdentity identity{{0x00, 0x1D, 0xC1, 0, 0, 0, 0, i}, 0x0A00};
            relay_->addUnit(i == 1 ? "TKM1-Stage" : "TKM1-Booth", identity,
                            std::make_shared<SimulatedUnit>());
        }
        DomainHandlerServices services;
        services.handler = this;
        // The facility calls these services through the handler pointer. They report connected_,
        // domainId_ and flags_ as they stand at the moment of the call, so a test changes those
        // fields first and then notifies the facility.
        services.connected = [](void* self) {
            return static_cast<DomainBrowseTest*>(self)->connected_ ? 2 : 1;
        };
        services.summary = [](void* self, std::uint8_t id[16], std::uint32_t* flags,
                              std::uint32_t* access) {
            auto* t = static_cast<DomainBrowseTest*>(self);
            std::memcpy(id, t->domainId_, 16);
            *flags = t->flags_;
            *access = 1;
        };
        // The browse's outgoing payloads reach the relay synchronously as session 1. They are
        // refused with INVALIDSTATE while connected_ is false.
        services.sendPayload = [](void* self, const std::uint8_t* bytes, std::size_t length) {
            auto* t = static_cast<DomainBrowseTest*>(self);
            if (!t->connected_) return SdkError::INVALIDSTATE;
            t->relay_->handlePayload(1, bytes, length);
            return SdkError::SUCCESS;
        };
        domain_facility_attach_handler(facility_, &services);

        ASSERT_EQ(db_browse_create(dante_context_runtime(ctx_), kDbTypeConmon, &browse_),
                  SdkError::SUCCESS);
        db_browse_set_context(browse_, this);
        // The callbacks find the fixture again through the browse's context, which is set just
        // before them.
        db_browse_set_device_callback(browse_, [](db_browse* b, const db_browse_event* e, int c) {
            auto* self = static_cast<DomainBrowseTest*>(db_browse_get_context(b));
            const std::uint8_t* mf = db_browse_device_get_manufacturer_id(e->device);
            const std::uint8_t* model = db_browse_device_get_model_id(e->device);
            self->events_.push_back({db_browse_device_get_name(e->device), c,
                                     mf ? ConmonId8Number(mf) : 0,
                                     model ? ConmonId8Number(model) : 0});
        });
        db_browse_set_changed_callback(browse_, [](db_browse* b) {
            ++static_cast<DomainBrowseTest*>(db_browse_get_context(b))->changed_;
        });
        // The vendor filter is set before start() so that it applies to the first updates.
        EXPECT_EQ(db_browse_set_vendor_filter(browse_, kVendor), SdkError::SUCCESS);
    }

    // Teardown runs in reverse order of SetUp: the browse is stopped and deleted while the
    // facility still has its handler, the relay goes before the handler is detached, and the
    // context is deleted before the domain operations are unregistered.
    void TearDown() override {
        if (browse_ != nullptr) {
            IgnoreResult(db_browse_stop(browse_), "stopping cannot fail");
            db_browse_delete(browse_);
        }
        relay_.reset();
        domain_facility_attach_handler(facility_, nullptr);
        dante_context_delete(ctx_);
        dante_register_domain(nullptr);
    }

    void start() {
        const db_browse_config config;
        ASSERT_EQ(db_browse_start(browse_, &config), SdkError::SUCCESS);
    }

    // Hands what the relay sent to the facility until `done()`, at most two seconds.
    bool pumpUntil(const std::function<bool()>& done) {
        // Each round swaps out the queued messages under the lock, then feeds them to the facility
        // with mutex_ released. A payload fed in this way can lead the relay to send again, and
        // that send takes mutex_ in the sink. A round waits at most 20 ms when nothing is queued,
        // and the function gives up after two seconds.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (;;) {
            std::deque<std::vector<std::uint8_t>> batch;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (inbox_.empty() && !done())
                    arrived_.wait_until(lock, std::min(end, std::chrono::steady_clock::now() +
                                                                std::chrono::milliseconds(20)));
                batch.swap(inbox_);
            }
            for (const auto& payload : batch)
                domain_facility_payload_received(facility_, payload.data(), payload.size());
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
        }
    }
    // The number of devices currently in the browse's tree.
    std::size_t devices() const { return db_browse_get_tree(browse_)->count; }
    DbDomainBrowseState state() const { return db_domain_browse_state(browse_->remote); }

    DanteContext* ctx_ = nullptr;
    DomainFacility* facility_ = nullptr;
    db_browse* browse_ = nullptr;
    std::unique_ptr<DdmRelay> relay_;
    bool connected_ = true;
    // Only the first byte is 0xA1; the other fifteen bytes are zero.
    std::uint8_t domainId_[16] = {0xA1};
    std::uint32_t flags_ = kDbModeDomainManager;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::vector<std::uint8_t>> inbox_;
    std::vector<Event> events_;
    int changed_ = 0;
};

// Two units arrive as adds with the vendor filter's manufacturer and model 8. Removing one gives
// one removal event. Ending the browses empties the tree, fires the changed callback, and clears
// the subscription. Since the Domain Manager ended it, a later stop sends no cancel.
TEST_F(DomainBrowseTest, UpdatesFillTheTreeARemovalAndAnEndedSubscriptionEmptyIt) {
    start();
    ASSERT_NE(browse_->remote, nullptr);
    EXPECT_EQ(browse_->local, nullptr);  // a managed domain without local browsing
    ASSERT_TRUE(pumpUntil([&] { return devices() == 2; }));
    EXPECT_TRUE(state().accepted);
    for (const Event& e : events_) {
        EXPECT_EQ(e.change, kDbAdded);
        EXPECT_EQ(e.manufacturer, ConmonId8Number(kVendor));
        EXPECT_EQ(e.model, 8u);
    }
    // The lookup succeeds with a lower-case name, while the device keeps the case it was announced
    // with.
    const db_browse_device* stage = db_browse_tree_find(db_browse_get_tree(browse_), "tkm1-stage");
    ASSERT_NE(stage, nullptr);
    EXPECT_STREQ(db_browse_device_get_name(stage), "TKM1-Stage");
    EXPECT_EQ(stage->conmonPort, 0);  // reached through the Domain Manager only
    EXPECT_EQ(stage->networkFlags[0], kDbTypeConmon);
    EXPECT_EQ(stage->processId, 0x0A00);

    relay_->removeUnit("TKM1-Booth");
    ASSERT_TRUE(pumpUntil([&] { return devices() == 1; }));
    EXPECT_EQ(events_.back().name, "TKM1-Booth");
    EXPECT_EQ(events_.back().change, kDbRemoved);

    const int before = changed_;
    relay_->endBrowses();
    ASSERT_TRUE(pumpUntil([&] { return devices() == 0; }));
    EXPECT_EQ(events_.back().name, "TKM1-Stage");
    EXPECT_EQ(events_.back().change, kDbRemoved);
    EXPECT_GT(changed_, before);
    EXPECT_FALSE(state().subscribed);
    // The relay counts the update answers as they arrive, so the test waits for the count to reach
    // 4. None of those answers may be a refusal.
    ASSERT_TRUE(relay_->waitFor([](const RelayStats& s) { return s.updateAnswers == 4; },
                                std::chrono::seconds(2)));
    EXPECT_EQ(relay_->stats().updateRefusals, 0u);
    // Nothing to cancel once the Domain Manager ended it.
    IgnoreResult(db_browse_stop(browse_), "stopping cannot fail");
    EXPECT_EQ(relay_->stats().browseCancels, 0u);
}

// Domain Managers we did not write set flag bits of their own, 0x1 among them, in updates that
// carry a device: the devices are added and the subscription stands.
TEST_F(DomainBrowseTest, UpdatesCarryingADeviceFillTheTreeWhateverTheirFlags) {
    // Each of the three update flag values is tried with a fresh start. The devices must be added
    // and the subscription must stand. Stopping empties the tree at once, and across all three
    // runs the relay refuses nothing and ends no browse.
    for (const std::uint16_t flags : {0x0001, 0x8001, 0xFFFF}) {
        SCOPED_TRACE(flags);
        RelayFaults faults;
        faults.updateFlags = flags;
        relay_->setFaults(faults);
        start();
        ASSERT_TRUE(pumpUntil([&] { return devices() == 2; }));
        EXPECT_TRUE(state().subscribed);
        EXPECT_TRUE(state().accepted);
        IgnoreResult(db_browse_stop(browse_), "stopping cannot fail");
        EXPECT_EQ(devices(), 0u);
    }
    EXPECT_EQ(relay_->stats().updateRefusals, 0u);
    EXPECT_EQ(relay_->stats().browsesEnded, 0u);
}

// A domain that uses local DNS-SD beside the Domain Manager, on a computer whose DNS-SD service
// does not run (the system bus is pointed nowhere): the Domain Manager's units are still found,
// and the DNS-SD error stays readable for a warning.
TEST_F(DomainBrowseTest, WithoutTheDnssdServiceAMixedDomainIsBrowsedThroughTheDomainManager) {
    // The bus is pointed nowhere only around start(), which is where the local DNS-SD browse is
    // opened. The environment is then restored so that later tests see the real value.
    const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string saved = bus != nullptr ? bus : "";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/reflasher-no-bus", 1);
    // Both the local and the Domain Manager mode bits are set, so start() tries to set up both
    // browses.
    flags_ = kDbModeLocal | kDbModeDomainManager;
    start();
    if (bus != nullptr)
        setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
    else
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // The local browse could not start, but its error is kept, and the Domain Manager browse still
    // finds both units.
    EXPECT_EQ(browse_->local, nullptr);
    EXPECT_EQ(db_browse_last_dnssd_error(browse_), kDNSServiceErr_ServiceNotRunning);
    ASSERT_NE(browse_->remote, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return devices() == 2; }));
}

// The relay refuses the subscription with code 6. That code must be kept as lastRefusal, with no
// subscription, no devices and no events.
TEST_F(DomainBrowseTest, ARefusedSubscriptionLeavesTheTreeEmpty) {
    RelayFaults faults;
    faults.refuseBrowse = 6;
    relay_->setFaults(faults);
    start();
    ASSERT_TRUE(pumpUntil([&] { return state().lastRefusal != 0; }));
    EXPECT_EQ(state().lastRefusal, 6);
    EXPECT_FALSE(state().subscribed);
    EXPECT_EQ(devices(), 0u);
    EXPECT_TRUE(events_.empty());
}

// Subscribed only while connected in a real domain; stopping, a lost connection and a move
// to the ad-hoc domain each cancel (or never send) the subscription.
TEST_F(DomainBrowseTest, SubscriptionFollowsConnectionDomainAndStop) {
    // While disconnected, start() subscribes to nothing. Each connected_changed either subscribes
    // or drops the subscription. Losing the connection empties the tree at once with removal
    // events, and stopping sends exactly one cancel.
    connected_ = false;
    start();
    EXPECT_FALSE(state().subscribed);
    connected_ = true;
    domain_facility_connected_changed(facility_);
    ASSERT_TRUE(pumpUntil([&] { return devices() == 2; }));

    connected_ = false;
    domain_facility_connected_changed(facility_);
    EXPECT_FALSE(state().subscribed);
    EXPECT_EQ(devices(), 0u);  // emptied with removal events
    EXPECT_EQ(events_.back().change, kDbRemoved);

    connected_ = true;
    domain_facility_connected_changed(facility_);
    ASSERT_TRUE(pumpUntil([&] { return devices() == 2; }));
    IgnoreResult(db_browse_stop(browse_), "stopping cannot fail");
    ASSERT_TRUE(relay_->waitFor([](const RelayStats& s) { return s.browseCancels == 1; },
                                std::chrono::seconds(2)));

    // The ad-hoc domain: local browsing only, nothing sent to the Domain Manager.
    std::memset(domainId_, 0xFF, 16);
    flags_ = 5;
    domain_facility_current_domain_changed(facility_);
    EXPECT_EQ(browse_->remote, nullptr);
    // Two subscribes in total: one for each time the connection came up.
    EXPECT_EQ(relay_->stats().browseSubscribes, 2u);  // once per connection
}

// An update this browse did not ask for, or one whose record does not read, is answered 5 and
// changes nothing.
TEST_F(DomainBrowseTest, UpdatesForNoActiveRequestOrMalformedAreRefused) {
    // An update is forged with the relay's request id plus one, and another with a damaged record.
    // Both must be refused and leave the tree at two devices. A correct update with the right id
    // is then added.
    start();
    ASSERT_TRUE(pumpUntil([&] { return devices() == 2; }));
    const std::uint32_t requestId = state().requestId;
    auto send = [&](std::uint32_t id, bool damage) {
        DeviceRecordFields fields;
        fields.node = 9;
        fields.name = "Intruder";
        fields.services = kDeviceServiceConmon;
        fields.txt[1] = DeviceTxt({"mf=VornaE"});
        std::uint8_t record[256];
        ByteWriter rw(record, sizeof record);
        EncodeDeviceRecord(rw, fields);
        if (damage) PutBe16(record + 6, 250);  // name offset beyond the record
        std::uint8_t out[kDomainMessageCapacity];
        DomainMessageBuilder b(out, sizeof out);
        b.start(kDomainKindRequest, {0x7F000001, state().consumer}, kDomainManagerEndpoint);
        b.beginBlock(kDomainDeviceUpdate, 77, 0, kDeviceUpdateFixedLength);
        b.fixed32(0, id);
        // The block's fixed field at 6 holds where the record bytes were placed in the message,
        // and the field at 8 holds their length.
        b.fixed16(6, b.addBytes(record, rw.size()));
        b.fixed16(8, static_cast<std::uint16_t>(rw.size()));
        std::size_t length = 0;
        ASSERT_EQ(b.finish(&length), SdkError::SUCCESS);
        // Each forged message is handed to the facility directly, as the handler would deliver it.
        domain_facility_payload_received(facility_, out, length);
    };
    send(requestId + 1, false);
    send(requestId, true);
    ASSERT_TRUE(relay_->waitFor([](const RelayStats& s) { return s.updateRefusals == 2; },
                                std::chrono::seconds(2)));
    EXPECT_EQ(devices(), 2u);
    EXPECT_EQ(state().updatesRefused, 2u);
    send(requestId, false);
    // The valid update is handled inside domain_facility_payload_received, so the third device is
    // already there without pumping.
    EXPECT_EQ(devices(), 3u);
}

}  // namespace
