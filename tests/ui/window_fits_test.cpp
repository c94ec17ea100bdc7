// The main window fits the small screens it is used on: a 1366x768 laptop at scale 1 and a
// 1920x1080 screen at scale 2 (960x540 logical pixels), with everything it shows visible, in
// its tallest state. Long device names never widen it and are shown whole in a tooltip.
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QScreen>
#include <QStatusBar>

#include "app/control_ids.h"
#include "common/text_conversion.h"
#include "dante/conmon/service_probe.h"
#include "discovery/units/unit_browser.h"
#include "fronts/result_texts.h"
#include "history/history_file.h"
#include "main_window_fixture.h"
#include "ui/discover_dialog.h"
#include "ui/history_dialog.h"

namespace {

struct Screen {
    const char* name;
    QSize physical;
    int scale;
};

// What a window may take of a screen, in logical pixels: the screen less a desktop's panel
// (48) and the window's own frame (a 32-pixel title bar, 4-pixel borders), all of which grow
// with the scale as the window does.
QSize Room(const Screen& screen) {
    const QSize logical = screen.physical / screen.scale;
    return logical - QSize(2 * 4, 48 + 32 + 4);
}

const Screen kScreens[] = {
    {"1366x768 at scale 1", {1366, 768}, 1},
    {"1920x1080 at scale 2", {1920, 1080}, 2},
};

// Controls of `window` (ones that show something) that are cut by their parents or have no
// room: each must lie whole inside the window and have at least its minimum size hint.
QStringList HiddenParts(QWidget* window) {
    QStringList hidden;
    const QRect inside = window->rect();
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || w->objectName().isEmpty() ||
            w->objectName().startsWith("qt_"))
            continue;
        const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
        if (!inside.contains(r)) hidden << w->objectName() + " outside the window";
        const QSize least = w->minimumSizeHint();
        if (w->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored &&
            least.width() > w->width())
            hidden << w->objectName() + " narrower than it needs";
        if (least.height() > w->height()) hidden << w->objectName() + " lower than it needs";
    }
    return hidden;
}

class WindowFitsTest : public MainWindowTest {
  protected:
    // Everything the window can show at once that makes it taller or wider.
    void tallestState() {
        window->setControlText(ctl::kDeviceName,
                               u"TKM1-Rack-Three-Stage-Left-Monitor-World-Broadcast-Truck-0a1b2c");
        window->setControlText(ctl::kAppVersion, u"1.5\n" + OtherModelText("XYZ-9"));
        window->setControlText(ctl::kProgressDetail,
                               u"TKM1-Rack-Three-Stage-Left-Monitor-World-Broadcast-Truck-0a1b2c"
                               u"  2500/6259 records  39%  412 rec/s  ETA 0:09");
        window->showNetworks({u"None", u"enp0s31f6 (192.168.100.200, Intel Ethernet)"}, 1, true);
        // A status line of two lines at the window's width.
        window->watchServices(
            [] { return ToUtf16(LocalServiceProblem(LocalServiceAnswer::Refused, 8900)); });
        auto* line = window->findChild<QLabel*>("statusLine");
        ASSERT_TRUE(WaitUntil([&] { return !line->text().isEmpty(); }));
        QApplication::processEvents();
        window->adjustSize();
        QApplication::processEvents();
    }
};

TEST_F(WindowFitsTest, TheWindowFitsSmallScreensWithEverythingVisible) {
    ASSERT_NO_FATAL_FAILURE(tallestState());
    // The window has the fixed size its layout asks for.
    const QSize least = window->minimumSize();
    for (const Screen& screen : kScreens) {
        SCOPED_TRACE(screen.name);
        const QSize room = Room(screen);
        EXPECT_LE(least.width(), room.width());
        EXPECT_LE(least.height(), room.height());
        // At the size it opens with (never more than the room), nothing is cut.
        window->resize(window->sizeHint().boundedTo(room).expandedTo(least));
        QApplication::processEvents();
        EXPECT_LE(window->width(), room.width());
        EXPECT_LE(window->height(), room.height());
        EXPECT_EQ(HiddenParts(window.get()).join("; ").toStdString(), "");
    }
}

// A long name neither widens the window nor gets lost: the field and the line under the step
// hold it in their tooltips, and Discover's list in its entry's.
TEST_F(WindowFitsTest, LongNamesAreShownWholeInTooltips) {
    const QSize before = window->size();
    // The field takes up to 255 characters.
    const std::u16string name = u"TKM1-Rack-Three-Stage-Left-Monitor-World-Broadcast-Truck-" +
                                std::u16string(100, u'W') + u"-0a1b2c";
    window->setControlText(ctl::kDeviceName, name);
    window->setControlText(ctl::kProgressDetail, name + u"  2500/6259 records");
    QApplication::processEvents();
    EXPECT_EQ(window->size(), before);
    EXPECT_EQ(control(ctl::kDeviceName)->toolTip(), Q(name));
    const std::u16string detail = name + u"  2500/6259 records";
    EXPECT_EQ(control(ctl::kProgressDetail)->toolTip(), Q(detail));
    // Shown cut with an ellipsis, kept whole for whoever reads the control.
    const QString shown = control<QLabel>(ctl::kProgressDetail)->text();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(Q(name).startsWith(shown.chopped(1))) << shown.toStdString();
    EXPECT_EQ(window->controlText(ctl::kProgressDetail), detail);

    DiscoverServices services;
    services.postRequest = [](std::unique_ptr<UnitRequest>) {};
    DiscoverDialog discover(prompts, std::move(services), u"None", window.get());
    discover.show();
    const QSize opened = discover.size();
    // The longest name a unit record carries, of wide letters.
    const std::u16string wide = u"TKM1-" + std::u16string(58, u'W');
    report_unit(discover.handle(), kBuildManufacturerId, kBuildModelId, wide.c_str());
    auto* list = discover.findChild<QListWidget*>("1012");
    ASSERT_TRUE(WaitUntil([&] { return list->count() == 1; }));
    EXPECT_EQ(list->item(0)->toolTip(), Q(wide));
    EXPECT_EQ(discover.size(), opened);
}

// The history's many columns never make its dialog wider than the screen: the table scrolls.
TEST_F(WindowFitsTest, TheHistoryIsNeverWiderThanTheScreen) {
    HistoryEntry entry;
    entry.time = "2026-12-12T21:00:00Z";
    entry.device = "TKM1-rack-three-stage-left-monitor-world-broadcast-truck-07";
    entry.operation = "exit-bootload";
    entry.outcome = "no-answer-after-restart";
    entry.host = "a-rather-long-host-name.studio.example.org";
    std::string error;
    ASSERT_TRUE(AppendHistory(HistoryPath(), entry, &error)) << error;
    HistoryDialog history(HistoryPath(), window.get());
    history.show();
    QApplication::processEvents();
    EXPECT_LE(history.width(), window->screen()->availableGeometry().width());
}

}  // namespace
