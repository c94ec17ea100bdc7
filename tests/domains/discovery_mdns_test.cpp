// The login dialog's multicast discovery against the harness's avahi-daemon, with Domain
// Managers announced by the simulator's announcer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "domains/discovery/mdns_discover.h"
#include "sim/ddm/ddm_advert.h"
#include "tests/discovery/dnssd_pump.h"

namespace {

struct Found {
    std::string host;
    std::uint16_t port;
    std::uint32_t address;
};

class Reports {
  public:
    static void Add(void* user, const char* host, std::uint16_t port, std::uint32_t address) {
        auto* self = static_cast<Reports*>(user);
        std::lock_guard<std::mutex> lk(self->mutex_);
        self->found_.push_back({host, port, address});
        self->changed_.notify_all();
    }
    bool waitFor(const std::function<bool(const std::vector<Found>&)>& done,
                 std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lk(mutex_);
        return changed_.wait_for(lk, limit, [&] { return done(found_); });
    }
    std::vector<Found> all() {
        std::lock_guard<std::mutex> lk(mutex_);
        return found_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Found> found_;
};

void Publish(DdmAdvert& advert, const DdmAdvertEntry& entry) {
    std::string error;
    ASSERT_TRUE(advert.publish(entry, error)) << error;
}

TEST(MdnsDiscover, EachHostOnceAcrossCyclesAndAnInstanceWithoutSrvGivesPortZero) {
    REQUIRE_DNSSD_HARNESS();
    DdmAdvert advert;
    std::string error;
    ASSERT_TRUE(advert.start(error)) << error;
    // Two instances on one host, an instance named after its host without an SRV record, and
    // one whose host lies outside ".local".
    Publish(advert, {"ddm-a", "ddm-1.local", 1111, {}, true, "127.0.0.2"});
    Publish(advert, {"ddm-b", "ddm-1.local", 2222, {}, true, ""});
    Publish(advert, {"ddm-2", "ddm-2.local", 0, {}, false, "127.0.0.3"});
    Publish(advert, {"ddm-c", "ddm.example.com", 3333, {}, true, ""});

    Reports reports;
    std::atomic<int> stop{0};
    std::atomic<unsigned> cycles{0};
    MdnsDiscoverOptions options;
    options.stop = &stop;
    options.cycleMs = 1500;
    options.srvWaitMs = 500;
    options.cyclesEnded = &cycles;
    std::thread run([&] { run_mdns_discovery(&Reports::Add, &reports, options); });
    const bool both = reports.waitFor(
        [](const std::vector<Found>& all) {
            return std::count_if(all.begin(), all.end(),
                                 [](const Found& f) { return f.host.rfind("ddm", 0) == 0; }) >= 2;
        },
        std::chrono::seconds(10));
    // A later cycle asks afresh and finds the same hosts again: none is reported twice.
    const unsigned seen = cycles.load();
    for (int i = 0; i < 100 && cycles.load() < seen + 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(cycles.load(), seen + 2) << "the cycles did not turn";
    stop = 1;
    run.join();
    ASSERT_TRUE(both);
    // Only this test's hosts count (a daemon shared with earlier cases may still announce theirs).
    std::vector<Found> found;
    for (const Found& f : reports.all())
        if (f.host.rfind("ddm", 0) == 0) found.push_back(f);
    ASSERT_EQ(found.size(), 2u);
    int first = found[0].host == "ddm-1" ? 0 : 1;
    EXPECT_EQ(found[first].host, "ddm-1");
    EXPECT_TRUE(found[first].port == 1111 || found[first].port == 2222) << found[first].port;
    EXPECT_EQ(found[first].address, 0x7F000002u);
    EXPECT_EQ(found[1 - first].host, "ddm-2");
    EXPECT_EQ(found[1 - first].port, 0);
    EXPECT_EQ(found[1 - first].address, 0x7F000003u);
}

TEST(MdnsDiscover, StopEndsTheThreadPromptlyAndNothingIsReportedAfterwards) {
    REQUIRE_DNSSD_HARNESS();
    Reports reports;
    ASSERT_TRUE(mdns_discover_start(&Reports::Add, &reports));
    EXPECT_TRUE(mdns_discover_running());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let it wait in its cycle
    const auto before = std::chrono::steady_clock::now();
    mdns_discover_stop();
    const std::size_t reported = reports.all().size();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_FALSE(mdns_discover_running());
    // Far below the 5 s cycle it was waiting in.
    EXPECT_LT(took, std::chrono::seconds(1));
    // Announced after the stop: nobody reports it.
    DdmAdvert advert;
    std::string error;
    ASSERT_TRUE(advert.start(error)) << error;
    Publish(advert, {"ddm-late", "ddm-late.local", 1, {}, true, "127.0.0.4"});
    EXPECT_FALSE(
        reports.waitFor([&](const std::vector<Found>& all) { return all.size() > reported; },
                        std::chrono::milliseconds(300)));
}

}  // namespace
