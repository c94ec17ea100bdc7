// A unit that reflasher-sim announces goes from the network while it restarts and is announced
// again when it is back: a device browse against the harness's avahi-daemon sees it removed and
// added anew, in both directions between its application and its bootloader.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/ignore_result.h"
#include "dante/runtime/dante_runtime.h"
#include "discovery/browse/browse_tree.h"
#include "discovery/browse/db_browse.h"
#include "tests/cli/child_process.h"
#include "tests/discovery/dnssd_pump.h"

namespace {

const std::uint8_t kVendor[8] = {'V', 'o', 'r', 'n', 'a', 'E', 0, 0};

struct Seen {
    std::string name;
    int change;
};

class AdvertRestart : public testing::Test {
  protected:
    // The commands keep their history and their units' locks in a folder of this test alone:
    // another test may name its unit alike at the same moment, against a simulator of its own.
    void SetUp() override {
        state_ = testing::TempDir() + "advert-restart-" + std::to_string(getpid());
        ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
        setenv("XDG_STATE_HOME", state_.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", state_.c_str(), 1);
    }
    void TearDown() override {
        if (browse_ != nullptr) {
            IgnoreResult(db_browse_stop(browse_), "stopping cannot fail");
            db_browse_delete(browse_);
        }
        if (ctx_ != nullptr) dante_context_delete(ctx_);
        sim_.stop();
        EXPECT_EQ(std::system(("rm -rf '" + state_ + "'").c_str()), 0);
    }

    void startBrowse() {
        ASSERT_EQ(dante_context_new(&ctx_), SdkError::SUCCESS);
        ASSERT_EQ(db_browse_create(dante_context_runtime(ctx_), kDbTypeConmon, &browse_),
                  SdkError::SUCCESS);
        db_browse_set_context(browse_, this);
        db_browse_set_device_callback(browse_, [](db_browse* b, const db_browse_event* e, int c) {
            static_cast<AdvertRestart*>(db_browse_get_context(b))
                ->seen_.push_back({e->device->name, c});
        });
        EXPECT_EQ(db_browse_set_vendor_filter(browse_, kVendor), SdkError::SUCCESS);
        const db_browse_config config;
        ASSERT_EQ(db_browse_start(browse_, &config), SdkError::SUCCESS);
    }
    bool passUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            IgnoreResult(processOnce(dante_context_event_loop(ctx_)),
                         "a failed pass reports itself; the loop's own bound ends the wait");
        }
        return true;
    }
    // Whether `change` was seen for the unit at or after event `from`; its position, or -1.
    int find(int change, std::size_t from) const {
        for (std::size_t i = from; i < seen_.size(); ++i)
            if (seen_[i].name == "TKM1-Demo" && seen_[i].change == change)
                return static_cast<int>(i);
        return -1;
    }
    // Runs a reflasher-cli command on the unit; then the browse must see the unit go and come
    // back.
    void restartThrough(const char* command) {
        const std::size_t before = seen_.size();
        const ProcessOutput run = RunProgram(
            REFLASHER_CLI, {command, "--device", "TKM1-Demo", "--conmon-port", sim_.port()}, 30000);
        EXPECT_EQ(run.exitCode, 0) << command << ": " << run.err;
        int removed = -1, added = -1;
        EXPECT_TRUE(passUntil([&] {
            removed = find(kDbRemoved, before);
            added = removed < 0 ? -1 : find(kDbAdded, static_cast<std::size_t>(removed));
            return added >= 0;
        })) << command
            << ": the unit was not seen to go and come back";
    }

    struct Sim : SimProcess {
        ~Sim() { stop(); }
    } sim_;
    DanteContext* ctx_ = nullptr;
    db_browse* browse_ = nullptr;
    std::vector<Seen> seen_;
    std::string state_;
};

TEST_F(AdvertRestart, ABrowseSeesTheUnitGoAndComeBackAcrossEachRestart) {
    REQUIRE_DNSSD_HARNESS();
    ASSERT_TRUE(sim_.start({"--advertise", "--advertise-restart-ms", "1200", "--unit",
                            "TKM1-Demo:bootloader", "--unit-restart-ms", "200"}));
    startBrowse();
    ASSERT_TRUE(passUntil([&] { return find(kDbAdded, 0) >= 0; }));
    restartThrough("exit-bootload");
    restartThrough("enter-bootload");
}

}  // namespace
