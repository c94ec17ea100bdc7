// Units reached only through the Domain Manager: the program logs in to the simulated Domain
// Manager over HTTPS and its TLS link, makes a managed domain current, and the same workers the
// fronts run update, query and find the unit through the Domain Manager's relays. The local
// ConMon service runs but hosts no unit, so nothing reaches the unit another way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "cli/device_runner.h"
#include "common/text_conversion.h"
#include "dante/conmon/service_probe.h"
#include "dante/runtime/dante_runtime.h"
#include "dante/transport/conmon_transport.h"
#include "ddm_joined_runtime.h"
#include "discovery/units/unit_browser.h"
#include "messages/message_queue.h"
#include "messages/window_message_ids.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kUnit = "TKM1-Stage";

class DdmUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(site_.start(&error)) << error;
        unit_ = site_.addUnit(kUnit, UnitMode::Bootloader);

        ASSERT_TRUE(StartDanteInSiteDomain(site_));
    }
    void TearDown() override {
        StopDanteInSiteDomain();
        site_.stop();
    }

    UnitCommandOptions options(UnitCommand command) const {
        UnitCommandOptions o;
        o.command = command;
        o.devices = {kUnit};
        o.conmonPort = site_.conmon().port();
        o.yes = true;
        o.restartWaitSeconds = 5;
        return o;
    }

    RelayedSite site_;
    std::shared_ptr<SimulatedUnit> unit_;
};

TEST_F(DdmUpdate, AWholeUpdateProgramsTheReleaseByteForByte) {
    const DeviceResult result = RunOnDevice(
        options(UnitCommand::Update), kUnit, [](const ProgressState&) {}, nullptr);
    EXPECT_EQ(result.exitCode, 0) << result.message;
    EXPECT_TRUE(unit_->programmingComplete());
    EXPECT_TRUE(unit_->programmedImageHex() == ReleaseImageText(REFLASHER_RELEASE_HEX))
        << "the unit's image differs from the release";
    const RelayStats stats = site_.relay().stats();
    EXPECT_GT(stats.controlMessages, 700u);  // 6,249 records eight at a time, and the rest
    EXPECT_GT(stats.channelMessages, 700u);
    EXPECT_EQ(stats.controlRefused, 0u);
    EXPECT_GE(stats.browseSubscribes, 1u);            // the lookup of the unit's name
    EXPECT_EQ(site_.conmon().stats().delivered, 0u);  // nothing went the local way
}

// The largest frame the transport sends on the domain route is 1308 bytes: that one reaches the
// Domain Manager as a 1320-byte body, a longer one is refused before anything is sent.
TEST_F(DdmUpdate, TheDomainRouteCarriesFramesUpTo1308Bytes) {
    ConMonTransportOptions o;
    o.servicePort = site_.conmon().port();
    ConMonTransport transport(u"TKM1-Stage", o);
    ASSERT_EQ(transport.open(5000), 1);
    std::vector<std::uint8_t> frame(1309, 0x55);
    EXPECT_EQ(transport.send(frame.data(), 1309, 5000), 0);
    EXPECT_EQ(transport.send(frame.data(), 1308, 5000), 1);
    ASSERT_TRUE(
        site_.relay().waitFor([](const RelayStats& s) { return s.controlMessages == 1; }, 5s));
    EXPECT_EQ(site_.relay().stats().largestBody, 1320u);
    transport.close();
}

// The way to the unit breaks part-way through an update in the joined domain: the update ends
// as failed, never as a success, and names the cause (not a silent unit) with what the unit may
// be left in.
class DdmWayBreaks : public DdmUpdate {
  protected:
    void expectNamed(const std::function<void(DdmServer&)>& breakIt, const char* cause,
                     const char* says) {
        UnitCommandOptions o = options(UnitCommand::Update);
        o.domain.host = "127.0.0.1";
        o.domain.user = "admin";
        o.domain.domain = "Studio A";
        std::atomic<bool> broken{false};
        std::thread breaker;
        const DeviceResult result = RunOnDevice(
            o, kUnit,
            [&](const ProgressState& state) {
                if (IsProgrammingStep(state.step) && state.done >= 400 && !broken.exchange(true))
                    breaker = std::thread([&] { breakIt(site_.server()); });
            },
            nullptr);
        if (breaker.joinable()) breaker.join();
        ASSERT_TRUE(broken);
        EXPECT_EQ(result.exitCode, 12) << result.message;
        EXPECT_EQ(result.cause, cause) << result.message;
        EXPECT_NE(result.message.find(says), std::string::npos) << result.message;
        EXPECT_NE(result.message.find("The unit may be erased and partly programmed: run the "
                                      "update again."),
                  std::string::npos)
            << result.message;
        EXPECT_FALSE(unit_->programmingComplete());
        EXPECT_LT(result.recordsSent, 6249);
        EXPECT_FALSE(result.failedStep.empty()) << result.message;
    }
};

TEST_F(DdmWayBreaks, ADomainManagerThatVanishesMidUpdateIsNamed) {
    expectNamed([](DdmServer& server) { server.stop(); }, "ddm-link-lost",
                "The connection to the Dante Domain Manager was lost during the operation");
}

TEST_F(DdmWayBreaks, ADomainRemovedMidUpdateIsNamed) {
    expectNamed(
        [](DdmServer& server) {
            server.link().sendDomainList({{"Studio B", 2, {0xB2}, 3}});
        },
        "domain-removed", "The Dante domain in use was removed or left during the operation");
}

// The Domain Manager does not stand in for the local service: without it the answer says so,
// and why a managed domain needs it.
TEST_F(DdmUpdate, WithoutTheLocalServiceTheAnswerSaysWhyTheDomainNeedsIt) {
    UnitCommandOptions o = options(UnitCommand::Query);
    o.domain.host = "127.0.0.1";  // as --ddm gives it
    site_.conmon().stop();
    const DeviceResult result = RunOnDevice(o, kUnit, nullptr, nullptr);
    EXPECT_EQ(result.exitCode, 11);  // no local service: not a silent unit
    EXPECT_EQ(result.cause, "service-absent");
    EXPECT_NE(result.message.find("nothing listens on 127.0.0.1 port"), std::string::npos)
        << result.message;
    EXPECT_NE(result.message.find(kLocalServiceInManagedDomain), std::string::npos)
        << result.message;
    EXPECT_EQ(site_.relay().stats().controlMessages, 0u);
}

// Without a chosen network the unit browser browses through the Domain Manager, since one is in
// use with a managed domain current.
TEST_F(DdmUpdate, TheUnitBrowserFindsUnitsThroughTheDomainManager) {
    auto queue = std::make_shared<MessageQueue>();
    UnitBrowseOutcome outcome;
    std::vector<std::string> found;
    {
        ScopedWindow window(queue);
        std::atomic<int> stop{0};
        run_unit_browse("", report_unit, window.handle(), kUnitBrowseLockWaitMs, &stop, &outcome,
                        1000);
        while (auto message = queue->next(std::chrono::milliseconds(0))) {
            if (message->id != UM_UNIT_FOUND) continue;
            std::unique_ptr<UnitRecord> record = message->payload.take<UnitRecord>();
            if (record && is_build_model(*record)) found.push_back(ToUtf8(record->name));
        }
    }
    EXPECT_FALSE(outcome.refused);
    EXPECT_EQ(found, std::vector<std::string>{kUnit});
    // The browse's end cancels its subscription.
    EXPECT_TRUE(
        site_.relay().waitFor([](const RelayStats& s) { return s.browseCancels >= 1; }, 5s));
}

}  // namespace
