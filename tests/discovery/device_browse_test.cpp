// The device browse against the harness's avahi-daemon with units announced by reflasher-sim,
// driven by passes of a Dante context's event loop as the unit browser drives it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ignore_result.h"
#include "dante/runtime/dante_runtime.h"
#include "discovery/browse/browse_internal.h"
#include "discovery/browse/conmon_txt.h"
#include "discovery/browse/db_browse.h"
#include "tests/cli/child_process.h"
#include "tests/discovery/dnssd_pump.h"

namespace {

const std::uint8_t kVendor[8] = {'V', 'o', 'r', 'n', 'a', 'E', 0, 0};

struct Event {
    std::string name, host;
    int change;
    std::uint64_t manufacturer, model;
};

class DeviceBrowseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(dante_context_new(&ctx_), SdkError::SUCCESS);
        ASSERT_EQ(db_browse_create(dante_context_runtime(ctx_), kDbTypeConmon, &browse_),
                  SdkError::SUCCESS);
        // The context is set before the callbacks because both lambdas are captureless; each finds
        // the fixture again through db_browse_get_context.
        db_browse_set_context(browse_, this);
        // Records each device callback: the device's name field, the name getter's result as host,
        // the change code, and both ids turned into numbers.
        db_browse_set_device_callback(browse_, [](db_browse* b, const db_browse_event* e, int c) {
            auto* self = static_cast<DeviceBrowseTest*>(db_browse_get_context(b));
            // Either id may be null, and the record then holds 0, so a test can tell an absent id
            // from a present one.
            const std::uint8_t* mf = db_browse_device_get_manufacturer_id(e->device);
            const std::uint8_t* model = db_browse_device_get_model_id(e->device);
            self->events_.push_back({e->device->name, db_browse_device_get_name(e->device), c,
                                     mf ? ConmonId8Number(mf) : 0,
                                     model ? ConmonId8Number(model) : 0});
        });
        // Counts tree changes; tests only check that the count rose.
        db_browse_set_changed_callback(browse_, [](db_browse* b) {
            ++static_cast<DeviceBrowseTest*>(db_browse_get_context(b))->changed_;
        });
    }
    // The browse is stopped and deleted before the context whose runtime it was made on. The
    // simulators go last: clearing sims_ runs each Sim destructor, which stops its process.
    void TearDown() override {
        if (browse_ != nullptr) {
            IgnoreResult(db_browse_stop(browse_), "stopping cannot fail");
            db_browse_delete(browse_);
        }
        if (ctx_ != nullptr) dante_context_delete(ctx_);
        sims_.clear();
    }

    // A failed ASSERT here ends only this helper, not the test, so the caller carries on after a
    // start that failed.
    void startSim(const std::vector<std::string>& args) {
        sims_.push_back(std::make_unique<Sim>());
        ASSERT_TRUE(sims_.back()->start(args)) << "reflasher-sim did not start";
    }
    // With `filter`, only units announced under kVendor's subtype are browsed; without it, every
    // unit of the type is. The seventeen-announcement test expects this budget of 17 to allow 16
    // resolves at once.
    void start(bool filter = true) {
        EXPECT_EQ(db_browse_set_vendor_filter(browse_, filter ? kVendor : nullptr),
                  SdkError::SUCCESS);
        ASSERT_EQ(db_browse_set_socket_budget(browse_, 17), SdkError::SUCCESS);
        // A default config; the filter and budget set above are what make this browse differ from
        // the filter-less one in the first test.
        const db_browse_config config;
        ASSERT_EQ(db_browse_start(browse_, &config), SdkError::SUCCESS);
    }
    // Passes of the loop until `done()`, at most `limit`; `each` runs after every pass.
    bool passUntil(const std::function<bool()>& done, const std::function<void()>& each = {},
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        // The deadline is checked only before a pass, so a pass that blocks can overrun `limit` by
        // its own length. `done()` is always evaluated at least once, even with a zero limit.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            IgnoreResult(processOnce(dante_context_event_loop(ctx_)),
                         "a failed pass reports itself; the loop's own bound ends the wait");
            if (each) each();
        }
        return true;
    }
    // Counts devices in the tree, which only accepted units reach; rejected announcements leave
    // events_ and this count unchanged.
    std::size_t devices() const { return db_browse_get_tree(browse_)->count; }
    // Matches the recorded name field, not the host, and counts any change, so a unit that was
    // added and then removed still counts.
    bool has(const std::string& name) const {
        for (const Event& e : events_)
            if (e.name == name) return true;
        return false;
    }

    DanteContext* ctx_ = nullptr;
    db_browse* browse_ = nullptr;
    std::vector<Event> events_;
    int changed_ = 0;
    struct Sim : SimProcess {
        ~Sim() { stop(); }
    };
    std::vector<std::unique_ptr<Sim>> sims_;
};

// Two simulator processes are used: one announces a unit under another maker, and one announces
// the maker's unit on port 4321.
TEST_F(DeviceBrowseTest, FindsTheMakersUnitWithItsTxtValuesAndNotAnotherMakersUnit) {
    REQUIRE_DNSSD_HARNESS();
    startSim({"--advertise", "--unit", "Other-Unit:bootloader", "--advertise-maker", "Acme"});
    startSim({"--advertise", "--unit", "TKM1-Demo:bootloader", "--advertise-port", "4321"});
    start();
    ASSERT_TRUE(passUntil([&] { return has("TKM1-Demo"); }));
    // front() is TKM1-Demo's add because the other maker's unit never produces an event under the
    // filter.
    const Event& e = events_.front();
    EXPECT_EQ(e.change, kDbAdded);
    EXPECT_EQ(e.host, "TKM1-Demo");
    EXPECT_EQ(e.manufacturer, ConmonId8Number(kVendor));
    EXPECT_EQ(e.model, 8u);
    // Index 0 is safe only because the filtered tree holds exactly the one device, which is
    // checked again below.
    const db_browse_device* d = db_browse_get_tree(browse_)->devices[0];
    EXPECT_EQ(d->conmonPort, 4321);
    EXPECT_EQ(d->processId, 0x0A00);
    EXPECT_GE(changed_, 1);
    // The other maker's unit is announced, but not under the maker's subtype: a browse without
    // the filter sees it, this one never does.
    db_browse* all = nullptr;
    // A second browse on the same runtime with no vendor filter; both browses advance in the same
    // loop passes.
    ASSERT_EQ(db_browse_create(dante_context_runtime(ctx_), kDbTypeConmon, &all),
              SdkError::SUCCESS);
    const db_browse_config config;
    ASSERT_EQ(db_browse_start(all, &config), SdkError::SUCCESS);
    // A count of 2 proves both units were announced and resolvable, so the filtered browse's
    // single device comes from the filter.
    const bool otherSeen = passUntil([&] { return db_browse_get_tree(all)->count == 2; });
    // The second browse is stopped and deleted before the checks; its outcome survives in
    // otherSeen.
    IgnoreResult(db_browse_stop(all), "stopping cannot fail");
    db_browse_delete(all);
    EXPECT_TRUE(otherSeen);
    // These checks run after all the passes the unfiltered browse needed, so the filtered tree has
    // had time to take in the other unit if it were going to.
    EXPECT_EQ(devices(), 1u);
    EXPECT_FALSE(has("Other-Unit"));
}

TEST_F(DeviceBrowseTest, PortZeroAndMissingTxtNeverAddADevice) {
    REQUIRE_DNSSD_HARNESS();
    // A unit whose advertised port is 0.
    startSim({"--advertise", "--unit", "Port-Zero:bootloader", "--advertise-port", "0"});
    // A unit announced with no TXT record.
    startSim({"--advertise", "--unit", "No-Txt:bootloader", "--advertise-no-txt"});
    startSim({"--advertise", "--unit", "TKM1-Demo:bootloader"});
    start();
    // All three get resolved; only the last one may come into the tree.
    ASSERT_TRUE(passUntil([&] {
        const DbResolveCounts c = db_browse_resolve_counts(browse_);
        return has("TKM1-Demo") && c.active == 0 && c.pending == 0 && c.maxActiveSeen >= 1;
    }));
    // Let the other two's resolves end too (they were queued with the first one).
    ASSERT_TRUE(passUntil([&] {
        const DbResolveCounts c = db_browse_resolve_counts(browse_);
        return c.active == 0 && c.pending == 0;
    }));
    // Both bad units were resolved but reached neither the tree nor the device callback.
    EXPECT_EQ(devices(), 1u);
    EXPECT_FALSE(has("Port-Zero"));
    EXPECT_FALSE(has("No-Txt"));
}

TEST_F(DeviceBrowseTest, SeventeenAnnouncementsRunSixteenResolvesAndTheLastWaits) {
    REQUIRE_DNSSD_HARNESS();
    // One process announces its unit plus 16 extras: 17 in all, one more than the 16 resolves the
    // budget allows at once.
    startSim({"--advertise", "--unit", "Unit-Host:bootloader", "--advertise-extra", "16"});
    start();
    // `most` is replaced only when a pass shows more active resolves than before, so it ends up
    // holding the counts of the busiest pass.
    DbResolveCounts most;
    bool waitedWhileFull = false;
    ASSERT_TRUE(passUntil([&] { return devices() == 17; },
                          [&] {
                              const DbResolveCounts c = db_browse_resolve_counts(browse_);
                              if (c.active > most.active) most = c;
                              // 16 active with some pending shows the seventeenth announcement
                              // queued for a free slot rather than being started beyond the limit
                              // or dropped.
                              if (c.active == 16 && c.pending > 0) waitedWhileFull = true;
                          }));
    // `maxActive` is the limit taken from the budget of 17, and `maxActiveSeen` is the peak the
    // browse recorded; the test's own sampled peak must agree with both.
    EXPECT_EQ(db_browse_resolve_counts(browse_).maxActive, 16u);
    EXPECT_EQ(db_browse_resolve_counts(browse_).maxActiveSeen, 16u);
    EXPECT_EQ(most.active, 16u);
    EXPECT_TRUE(waitedWhileFull);
}

TEST_F(DeviceBrowseTest, AdvertisementsLatchTheNetworkAndARemovalCancelsTheWaitingResolve) {
    REQUIRE_DNSSD_HARNESS();
    start();
    // Reaches the local ad-hoc browse directly so its browse callback can be fed replies without
    // the daemon.
    db_adhoc_browse* local = browse_->local;
    ASSERT_NE(local, nullptr);
    // Index 0 here means no network has been latched yet.
    ASSERT_EQ(local->config.interfaceIndex[0], 0u);
    // Replies as the daemon hands them over, before any pass has run a resolve.
    auto reply = [&](DNSServiceFlags flags, std::uint32_t index, const char* name,
                     const char* type = "_netaudio-cmc._udp.") {
        // Calls the callback as the daemon would, with a null service ref and the local browse as
        // context.
        db_dnssd_browse(nullptr, flags, index, 0, name, type, "local.", local);
    };
    // Any index other than the local host's; the offset of 1000 only has to make the two differ.
    const std::uint32_t other = local->localhostIndex + 1000;
    reply(kDNSServiceFlagsAdd, other, "Unit-A");
    EXPECT_EQ(local->config.interfaceIndex[0], other);  // the first one fixes network 0
    reply(kDNSServiceFlagsAdd, other + 1, "Unit-B");    // another interface: ignored
    reply(kDNSServiceFlagsAdd, other, std::string(32, 'x').c_str());  // name too long
    reply(kDNSServiceFlagsAdd, other, "");
    reply(kDNSServiceFlagsAdd, other, "Unit-C", "_unknown._udp.");
    reply(kDNSServiceFlagsAdd, other, "Unit-D");
    // Only Unit-A and Unit-D are queued. Unit-B came on the wrong interface, and the long name,
    // the empty name and the unknown type were refused.
    ASSERT_EQ(local->pending.size(), 2u);
    // Flags without kDNSServiceFlagsAdd mean a removal.
    reply(0, other, "Unit-A");  // gone again before its resolve ran
    ASSERT_EQ(local->pending.size(), 1u);
    EXPECT_STREQ(local->pending.front()->name, "Unit-D");
    // No loop pass ran, so no resolve started and nothing reached the tree or the callbacks.
    EXPECT_EQ(devices(), 0u);
    EXPECT_TRUE(events_.empty());
}

TEST_F(DeviceBrowseTest, ResolveThatNeverAnswersIsDroppedAtItsDeadline) {
    REQUIRE_DNSSD_HARNESS();
    // The loop's clock runs 31 s ahead once the resolve is under way.
    static std::atomic<std::int64_t> skewUs{0};
    skewUs = 0;
    // The loop's time is the system clock plus skewUs, so raising skewUs moves the loop's
    // deadlines forward without any real waiting.
    event_loop_set_clock(
        dante_context_event_loop(ctx_),
        [](void*) {
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            return EventTimeFromMicros(
                std::chrono::duration_cast<std::chrono::microseconds>(now).count() + skewUs);
        },
        nullptr);
    start();
    db_adhoc_browse* local = browse_->local;
    // An announcement of a unit nobody publishes, on the local host's interface.
    db_dnssd_browse(nullptr, kDNSServiceFlagsAdd, local->localhostIndex, 0, "Ghost",
                    "_netaudio-cmc._udp.", "local.", local);
    db_adhoc_note_socket(local, -1);  // a processing step starts the waiting resolve
    ASSERT_TRUE(passUntil([&] { return db_browse_resolve_counts(browse_).active == 1; }));
    // The skew is applied only once the resolve is active, so the deadline is measured from the
    // resolve's start.
    skewUs = 31'000'000;
    // Well before the daemon would give up on the resolve itself (after about 5 s).
    ASSERT_TRUE(passUntil([&] { return db_browse_resolve_counts(browse_).active == 0; }, {},
                          std::chrono::milliseconds(1500)));
    EXPECT_EQ(devices(), 0u);
    EXPECT_TRUE(events_.empty());
}

TEST_F(DeviceBrowseTest, BudgetAndStateRules) {
    // No daemon needed: the rules are checked before anything is started.
    EXPECT_EQ(db_browse_set_socket_budget(browse_, 1), SdkError::INVALIDPARAMETER);
    EXPECT_EQ(db_browse_set_socket_budget(browse_, 2), SdkError::SUCCESS);
    db_browse* none = nullptr;
    // This type value is refused, and the out pointer is left null.
    EXPECT_EQ(db_browse_create(dante_context_runtime(ctx_), 0xC0, &none),
              SdkError::INVALIDPARAMETER);
    EXPECT_EQ(none, nullptr);
}

}  // namespace
