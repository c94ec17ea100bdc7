// The notification icon without a notification area (offscreen): the program works without it.
#include "ui/tray_icon.h"

#include <gtest/gtest.h>

#include "gui_support.h"

namespace {

TEST(TrayIconOffscreen, AnimatesAndStopsWithoutANotificationArea) {
    TestApplication();
    TrayIcon tray;
    std::vector<int> frames;
    QObject::connect(&tray, &TrayIcon::frameShown, [&](int frame) { frames.push_back(frame); });
    tray.start();
    tray.setBusy(true);
    ASSERT_TRUE(WaitUntil([&] { return frames.size() >= 4; }));
    tray.setBusy(false);
    ASSERT_TRUE(WaitUntil([&] { return tray.shownFrame() == 1 && frames.size() > 4; }));
    tray.stop();
    EXPECT_FALSE(tray.present());
    // After the resting frame the first busy frames run 1, 2, 3.
    auto first = std::find(frames.begin() + 1, frames.end(), 2);
    ASSERT_NE(first, frames.end());
    EXPECT_EQ(*(first - 1), 1);
}

}  // namespace
