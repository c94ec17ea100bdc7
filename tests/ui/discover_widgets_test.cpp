// The Discover dialog's widgets without a network: reports posted to it as the unit browser
// and the version query post them.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <memory>
#include <vector>

#include "discovery/units/unit_browser.h"
#include "gui_support.h"
#include "messages/window_message_ids.h"
#include "ui/discover_dialog.h"

namespace {

// Builds the dialog with no network behind it. Each version request the dialog posts is kept in
// `requests` instead of being sent, so a test answers it by posting messages to that request's
// window.
class DiscoverWidgetsTest : public testing::Test {
  protected:
    void SetUp() override {
        TestApplication();
        DiscoverServices services;
        services.postRequest = [this](std::unique_ptr<UnitRequest> request) {
            requests.push_back(std::move(request));
        };
        // The dialog gets the network name "None". The units it lists come only from the two
        // reports below.
        dialog = std::make_unique<DiscoverDialog>(prompts, std::move(services), u"None");
        dialog->show();
        list = dialog->findChild<QListWidget*>("1012");
        // The reports reach the dialog by its handle and fill the list through the event loop, so
        // the list is only checked after the wait below.
        for (const char16_t* name : {u"TKM1-A", u"TKM1-B"})
            report_unit(dialog->handle(), kBuildManufacturerId, kBuildModelId, name);
        ASSERT_TRUE(WaitUntil([&] { return list->count() == 2; }));
    }
    QString field(int id) const { return dialog->findChild<QLabel*>(QString::number(id))->text(); }

    ScriptedPrompts prompts;
    std::vector<std::unique_ptr<UnitRequest>> requests;
    std::unique_ptr<DiscoverDialog> dialog;
    QListWidget* list = nullptr;
};

TEST_F(DiscoverWidgetsTest, EntriesAreAsTallAsTheBoldFontPlusTwoAndDrawnInTheNormalOne) {
    EXPECT_EQ(dialog->listFont().family(), "Arial");
    EXPECT_GE(dialog->listFont().pointSizeF(), 8.0);
    EXPECT_FALSE(dialog->listFont().bold());
    EXPECT_TRUE(dialog->boldListFont().bold());
    // The height comes from the bold font's metrics plus two pixels, even though the entry is
    // drawn in the normal font.
    EXPECT_EQ(list->visualItemRect(list->item(0)).height(),
              QFontMetrics(dialog->boldListFont()).height() + 2);
    // The entries keep the order in which they were reported.
    EXPECT_EQ(list->item(1)->text(), "TKM1-B");
}

TEST_F(DiscoverWidgetsTest, ALateAnswerForTheUnitChosenBeforeNeverFillsTheFields) {
    list->setCurrentRow(0);
    // Each selection posts its own request. That makes two requests, each with its own window.
    list->setCurrentRow(1);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0]->window, requests[1]->window);
    // The first unit's answers come after the second was chosen: they are dropped.
    Windows().post(requests[0]->window, UM_BOOTLOADER_VERSION, 0x0100);
    Windows().post(requests[0]->window, UM_APPLICATION_VERSION, 0, 0x00010000);
    Windows().post(requests[1]->window, UM_APPLICATION_VERSION, 0, 0x00020003);
    // 0x00020003 is shown as "2.3", so the field holds the second unit's answer and not the first
    // unit's 0x00010000.
    ASSERT_TRUE(WaitUntil([&] { return field(1051) == "2.3"; }));
    QApplication::processEvents();
    // The first unit's bootloader answer was dropped, so this field still waits for the second
    // unit.
    EXPECT_EQ(field(1045), "Searching...");
    // The current unit reports that it has no bootloader, and the waiting field changes to "Not
    // found".
    Windows().post(requests[1]->window, UM_NO_BOOTLOADER);
    EXPECT_TRUE(WaitUntil([&] { return field(1045) == "Not found"; }));
}

}  // namespace
