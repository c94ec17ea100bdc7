// The login dialog's Auto Discovery through the real widgets, in the private network of
// scripts/dnssd-harness.sh: a Domain Manager announced through avahi-daemon fills the host and
// port fields.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "app/login_ids.h"
#include "domains/discovery/mdns_discover.h"
#include "gui_support.h"
#include "sim/ddm/ddm_advert.h"
#include "tests/discovery/dnssd_pump.h"
#include "ui/login_dialog.h"

namespace lc = login_ctl;

namespace {

QLineEdit* Field(QDialog& dialog, int id) {
    return dialog.findChild<QLineEdit*>(QString::number(id));
}

TEST(LoginDiscoveryTest, AnnouncedDomainManagerFillsHostAndPortAndTheDiscoveryStops) {
    REQUIRE_DNSSD_HARNESS();
    TestApplication();
    ResetLoginSettings();
    DdmAdvert advert;
    std::string error;
    ASSERT_TRUE(advert.start(error)) << error;
    ASSERT_TRUE(advert.publish({"default", "ddm-9.local", 9443, {}, true, "127.0.0.9"}, error))
        << error;

    ScriptedPrompts prompts;
    LoginDialog dialog(nullptr, prompts, ProgramLoginSetup(0));
    EXPECT_TRUE(dialog.findChild<QRadioButton*>(QString::number(lc::kAutoDiscovery))->isChecked());
    EXPECT_TRUE(mdns_discover_running());
    ASSERT_TRUE(WaitUntil([&] { return !Field(dialog, lc::kHost)->text().isEmpty(); }, 15000));
    EXPECT_EQ(Field(dialog, lc::kHost)->text(), "ddm-9");
    EXPECT_EQ(Field(dialog, lc::kPort)->text(), "9443");
    EXPECT_FALSE(Field(dialog, lc::kHost)->isEnabled());
    EXPECT_FALSE(mdns_discover_running());
    EXPECT_EQ(LoadLoginSettings().port, 9443);

    // With the credentials, Login is ready.
    Field(dialog, lc::kUser)->setText("admin");
    Field(dialog, lc::kPassword)->setText("secret");
    EXPECT_TRUE(dialog.findChild<QPushButton*>(QString::number(lc::kLogin))->isEnabled());
    ResetLoginSettings();
}

}  // namespace
