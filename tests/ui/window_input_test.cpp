// Input the main window must not act on: a wheel notch over an unfocused list, and the About
// keys while About is disabled.
#include <QComboBox>
#include <QTest>
#include <QWheelEvent>

#include "app/enabling.h"
#include "main_window_fixture.h"

namespace {

using WindowInputTest = MainWindowTest;

// One wheel notch (up: towards the first entry) over the middle of `widget`.
void WheelNotch(QWidget* widget, int delta) {
    const QPointF centre = QRectF(widget->rect()).center();
    QWheelEvent event(centre, widget->mapToGlobal(centre), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

TEST_F(WindowInputTest, TheListsTakeTheWheelOnlyWithTheFocus) {
    NetworkListUpdate fill;
    fill.items = {{u"None", std::nullopt}, {u"eth0", MacAddress{}}, {u"eth1", MacAddress{}}};
    fill.enabled = true;
    window->applyNetworkUpdate(fill);
    NetworkListUpdate select;
    select.kind = NetworkListUpdate::Kind::Select;
    select.name = u"eth0";
    window->applyNetworkUpdate(select);
    window->addDomain(u"Stage", 2);
    window->enableControl(1056, true);
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_TRUE(control(1000)->hasFocus());

    auto* network = control<QComboBox>(1077);
    auto* domain = control<QComboBox>(1056);
    ASSERT_EQ(network->currentText(), "eth0");
    for (int delta : {120, -120, 120}) {
        WheelNotch(network, delta);
        WheelNotch(domain, delta);
    }
    EXPECT_EQ(network->currentText(), "eth0");
    EXPECT_EQ(domain->currentText(), "<unmanaged>");
    EXPECT_TRUE(chosenNetworks.empty());
    EXPECT_TRUE(control(1000)->hasFocus()) << "the wheel hands out no focus";

    // Once the user has put the focus on it, the list scrolls as lists do.
    network->setFocus();
    ASSERT_TRUE(network->hasFocus());
    WheelNotch(network, -120);
    EXPECT_EQ(network->currentText(), "eth1");
    EXPECT_EQ(chosenNetworks, std::vector<std::u16string>{u"eth1"});
}

TEST_F(WindowInputTest, AboutKeysOpenAboutOnlyWhileItsItemIsEnabled) {
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    struct Case {
        bool general;
        std::size_t opened;
    };
    for (const Case& c : {Case{false, 0}, Case{true, 2}}) {
        SCOPED_TRACE(c.general);
        dialogs.opened.clear();
        EnableGeneral(*window, c.general);  // an operation running switches it off
        QTest::keyClick(window.get(), Qt::Key_Slash, Qt::AltModifier);
        QTest::keyClick(window.get(), Qt::Key_Question, Qt::AltModifier | Qt::ShiftModifier);
        EXPECT_EQ(dialogs.opened.size(), c.opened);
    }
}

}  // namespace
