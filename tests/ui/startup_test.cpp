// The real start-up and shut-down of the program, offscreen: the splash, the window, and the
// close through the confirmation box.
#include "ui/startup.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include "bootloader/sequence/unit_request_queue.h"
#include "dante/runtime/dante_runtime.h"
#include "gui_support.h"
#include "ui/main_window.h"

namespace {

// Filled in by the observer's callbacks while RunDesktop runs and checked only after it returns; a
// splashToWindowMs still at -1 means windowShown never ran.
struct StartupRecord {
    QElapsedTimer sinceSplash;
    bool splashVisible = false;
    qint64 splashToWindowMs = -1;
    bool splashGoneWhenShown = false;
    bool windowVisible = false;
    QString title;
    bool askedToClose = false;
};

TEST(DesktopStartup, SplashThenWindowThenCloseWithConfirmationEndsWithZero) {
    TestApplication();
    StartupRecord record;
    StartupObserver observer;
    // The splash timer starts here, so splashToWindowMs measures from the splash being shown to
    // the window being shown.
    observer.splashShown = [&](QWidget& splash) {
        record.splashVisible = splash.isVisible();
        record.sinceSplash.start();
    };
    observer.windowShown = [&](MainWindow& window) {
        record.splashToWindowMs = record.sinceSplash.elapsed();
        record.windowVisible = window.isVisible();
        record.title = window.windowTitle();
        // Starts true and turns false if any top-level widget named "160" is still visible when
        // the window appears.
        record.splashGoneWhenShown = true;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == "160" && widget->isVisible())
                record.splashGoneWhenShown = false;
    };
    // The close is queued with a zero timer so it runs once the event loop turns. The confirmation
    // box is modal and blocks inside close(), so a separate 20 ms timer polls for it and answers
    // it.
    observer.running = [&](MainWindow& window) {
        // Close the window as a user would, and answer the confirmation with Yes.
        QTimer::singleShot(0, &window, [&window] { window.close(); });
        auto* answer = new QTimer(&window);
        QObject::connect(answer, &QTimer::timeout, [&record, answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Until a modal message box is up, each tick does nothing.
            if (!box) return;
            record.askedToClose = box->text() == "Close the application ?";
            // Stopped before the click so no later tick can act on another box.
            answer->stop();
            box->button(QMessageBox::Yes)->click();
        });
        answer->start(20);
    };

    // With no scripted prompts the real boxes are used; the return value is the program's exit
    // code.
    EXPECT_EQ(RunDesktop(nullptr, &observer), 0);
    EXPECT_TRUE(record.splashVisible);
    EXPECT_GE(record.splashToWindowMs, 500);
    EXPECT_TRUE(record.splashGoneWhenShown);
    EXPECT_TRUE(record.windowVisible);
    EXPECT_EQ(record.title, "TKM-1 Firmware Updater");
    EXPECT_TRUE(record.askedToClose);
    // Everything the start-up began has stopped.
    EXPECT_FALSE(RequestQueue.thread.joinable());
    EXPECT_FALSE(dante_socket_thread_running());
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty() ||
                std::none_of(QApplication::topLevelWidgets().begin(),
                             QApplication::topLevelWidgets().end(),
                             [](QWidget* w) { return w->isVisible(); }));
}

}  // namespace
