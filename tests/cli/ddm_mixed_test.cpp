// A managed domain where local DNS-SD is in use too: its extra flags carry 0x1 beside 0x4 (both
// in use) or alone. The simulated Domain Manager's relays reach one unit, the local ConMon
// service hosts another, and the same workers the fronts run reach each unit by the route that
// has it: the Domain Manager's for the unit it knows, the local service for the other one.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cli/device_runner.h"
#include "dante/runtime/dante_runtime.h"
#include "ddm_joined_runtime.h"

namespace {

constexpr const char* kRelayed = "TKM1-Stage";
constexpr const char* kLocal = "TKM1-Local";

class DdmMixed : public ::testing::TestWithParam<std::uint16_t> {
  protected:
    void SetUp() override {
        DdmOptions ddm;
        ddm.domains = {{"Studio A", 1, {0xA1}, 1}};
        ddm.domains[0].extraFlags = GetParam();
        std::string error;
        ASSERT_TRUE(site_.start(&error, ddm)) << error;
        relayed_ = site_.addUnit(kRelayed, UnitMode::Bootloader);
        UnitConfig config;
        config.startMode = UnitMode::Bootloader;
        local_ = std::make_shared<SimulatedUnit>(config);
        site_.conmon().addUnit(kLocal, DeviceIdentity{{0x00, 0x1D, 0xC1, 0, 0, 0, 0, 9}, 0x0B00},
                               local_);

        ASSERT_TRUE(StartDanteInSiteDomain(site_));
    }
    void TearDown() override {
        StopDanteInSiteDomain();
        site_.stop();
    }

    UnitCommandOptions options(UnitCommand command, const char* device) const {
        UnitCommandOptions o;
        o.command = command;
        o.devices = {device};
        o.conmonPort = site_.conmon().port();
        o.yes = true;
        o.restartWaitSeconds = 5;
        return o;
    }

    RelayedSite site_;
    std::shared_ptr<SimulatedUnit> relayed_;
    std::shared_ptr<SimulatedUnit> local_;
};

TEST_P(DdmMixed, TheUnitTheDomainManagerKnowsIsReachedThroughIt) {
    const DeviceResult result =
        RunOnDevice(options(UnitCommand::Query, kRelayed), kRelayed, nullptr, nullptr);
    EXPECT_EQ(result.exitCode, 0) << result.message;
    EXPECT_EQ(result.mode, "bootloader");
    EXPECT_GT(site_.relay().stats().controlMessages, 0u);
    EXPECT_EQ(site_.conmon().stats().delivered, 0u);
}

TEST_P(DdmMixed, AUnitOnlyTheLocalServiceReachesIsUpdatedThroughIt) {
    const DeviceResult result = RunOnDevice(
        options(UnitCommand::Update, kLocal), kLocal, [](const ProgressState&) {}, nullptr);
    EXPECT_EQ(result.exitCode, 0) << result.message;
    EXPECT_TRUE(local_->programmingComplete());
    EXPECT_EQ(site_.relay().stats().controlMessages, 0u);
    EXPECT_GT(site_.conmon().stats().delivered, 700u);
}

// Neither route has it: the answer says which routes were tried and what each said.
TEST_P(DdmMixed, AUnitNoRouteReachesIsReportedWithTheRoutesTried) {
    const DeviceResult result =
        RunOnDevice(options(UnitCommand::Query, "TKM1-Nobody"), "TKM1-Nobody", nullptr, nullptr);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_NE(result.message.find("Routes tried: the Domain Manager (it does not know the unit), "
                                  "then the local ConMon service"),
              std::string::npos)
        << result.message;
}

INSTANTIATE_TEST_SUITE_P(ExtraFlags, DdmMixed, testing::Values(0x5, 0x1),
                         [](const testing::TestParamInfo<std::uint16_t>& row) {
                             return row.param == 0x5 ? std::string("LocalAndManaged")
                                                     : std::string("LocalOnly");
                         });

}  // namespace
