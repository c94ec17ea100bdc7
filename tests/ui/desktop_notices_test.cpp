// Desktop notices over a private session bus (its own dbus-daemon) with a notification
// service stand-in on it, a service that never answers, and none at all; and the main window's
// notice when an update ends while another window has the user's attention.
#include "ui/desktop_notices.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "main_window_fixture.h"

namespace {

// A session bus of the test's own: dbus-daemon on a socket in a temporary folder.
class PrivateBus {
  public:
    bool start() {
        if (!dir_.isValid()) return false;
        QFile config(dir_.filePath("session.conf"));
        if (!config.open(QIODevice::WriteOnly)) return false;
        config.write(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type>"
            "<listen>unix:dir=" +
            dir_.path().toUtf8() +
            "</listen><auth>EXTERNAL</auth>"
            "<policy context=\"default\"><allow send_destination=\"*\"/>"
            "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n");
        config.close();
        daemon_.start("dbus-daemon",
                      {"--config-file=" + config.fileName(), "--nofork", "--print-address=1"});
        if (!daemon_.waitForStarted(5000)) return false;
        // The daemon prints its address once it listens.
        QElapsedTimer waited;
        waited.start();
        while (!daemon_.canReadLine() && waited.elapsed() < 5000) daemon_.waitForReadyRead(100);
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        return !address_.isEmpty();
    }
    ~PrivateBus() {
        daemon_.terminate();
        if (!daemon_.waitForFinished(3000)) daemon_.kill();
        daemon_.waitForFinished(3000);
    }
    QDBusConnection connect(const QString& name) const {
        return QDBusConnection::connectToBus(address_, name);
    }
    const QString& address() const { return address_; }

  private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
};

// The notification service as a desktop runs it: takes Notify and answers with an id, or
// (`answer` false) takes it and never answers.
class NoticeService final : public QDBusVirtualObject {
  public:
    explicit NoticeService(bool answer) : answer_(answer) {}
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != "Notify") return false;
        calls.push_back(message.arguments());
        if (answer_) connection.send(message.createReply(QVariant::fromValue(7u)));
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
    std::vector<QList<QVariant>> calls;

  private:
    bool answer_;
};

class DesktopNoticesTest : public testing::Test {
  protected:
    void SetUp() override {
        TestApplication();
        ASSERT_TRUE(bus.start()) << "dbus-daemon did not start";
    }
    // Puts a stand-in on the bus under the service's well-known name.
    void serve(NoticeService& service) {
        QDBusConnection side = bus.connect("notices-service");
        ASSERT_TRUE(side.isConnected());
        ASSERT_TRUE(side.registerVirtualObject("/org/freedesktop/Notifications", &service));
        ASSERT_TRUE(side.registerService("org.freedesktop.Notifications"));
    }
    void TearDown() override {
        QDBusConnection::disconnectFromBus("notices-service");
        QDBusConnection::disconnectFromBus("notices-client");
    }

    PrivateBus bus;
};

TEST_F(DesktopNoticesTest, TheServiceGetsSummaryAndEscapedBody) {
    NoticeService service(true);
    serve(service);
    DesktopNotices notices(bus.connect("notices-client"));
    ASSERT_TRUE(notices.notify("Update succeeded", "TKM1-<A>: the update is done."));
    ASSERT_TRUE(WaitUntil([&] { return !service.calls.empty(); }, 5000));
    const QList<QVariant>& args = service.calls[0];
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(args[0].toString(), "reflasher");
    EXPECT_EQ(args[3].toString(), "Update succeeded");
    EXPECT_EQ(args[4].toString(), "TKM1-&lt;A&gt;: the update is done.");
    EXPECT_EQ(args[7].toInt(), -1);
}

TEST_F(DesktopNoticesTest, ASilentOrAbsentServiceNeverHoldsTheCaller) {
    // Nobody owns the name: the bus refuses the call; nothing waits for that.
    {
        DesktopNotices notices(bus.connect("notices-client"));
        QElapsedTimer took;
        took.start();
        EXPECT_TRUE(notices.notify("Update failed", "TKM1-A: the unit did not answer."));
        EXPECT_LT(took.elapsed(), 1000);
        QDBusConnection::disconnectFromBus("notices-client");
    }
    // A service that takes the call and never answers.
    NoticeService silent(false);
    serve(silent);
    DesktopNotices notices(bus.connect("notices-client"));
    QElapsedTimer took;
    took.start();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(notices.notify("Update succeeded", "TKM1-A"));
    EXPECT_LT(took.elapsed(), 1000) << "the calls returned without their answers";
    EXPECT_TRUE(WaitUntil([&] { return silent.calls.size() == 3; }, 5000));
    // Without any bus there is nothing to send on, and no failure either.
    DesktopNotices nowhere(QDBusConnection("no-such-connection"));
    EXPECT_FALSE(nowhere.notify("Update succeeded", "TKM1-A"));
}

// The window's own notice: only when the operation ends while the window is not the active one.
class WindowNoticeTest : public MainWindowTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bus.start()) << "dbus-daemon did not start";
        // The window's notices go to the session bus; this program's session bus is the private
        // one (set before anything in the program connects to a session bus).
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
        MainWindowTest::SetUp();
        QDBusConnection side = bus.connect("notices-service");
        ASSERT_TRUE(side.registerVirtualObject("/org/freedesktop/Notifications", &service));
        ASSERT_TRUE(side.registerService("org.freedesktop.Notifications"));
    }
    void TearDown() override {
        MainWindowTest::TearDown();
        QDBusConnection::disconnectFromBus("notices-service");
    }
    void runUpdate(std::size_t prompt) {
        ASSERT_TRUE(enabled(1004));
        control<QPushButton>(1004)->click();
        ASSERT_TRUE(waitForPrompts(prompt));
    }

    PrivateBus bus;
    NoticeService service{true};
};

TEST_F(WindowNoticeTest, AnOperationThatEndsInTheBackgroundIsAnnounced) {
    typeName("TKM-1-0a1b2c");
    // The window has the user's attention: the update's end is not announced.
    window->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return window->isActiveWindow(); }, 5000));
    runUpdate(2);
    // Another window has it: the end of Enter Bootload is. Notices travel in order on the one
    // connection, so a notice of the update would have come first.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(
        WaitUntil([&] { return other.isActiveWindow() && !window->isActiveWindow(); }, 5000));
    ASSERT_TRUE(WaitUntil([&] { return enabled(1043); }));
    control<QPushButton>(1043)->click();
    ASSERT_TRUE(waitForPrompts(3));
    ASSERT_TRUE(WaitUntil([&] { return !service.calls.empty(); }, 5000));
    ASSERT_EQ(service.calls.size(), 1u);
    EXPECT_EQ(service.calls[0][3].toString(), "Enter Bootload succeeded");
    EXPECT_EQ(service.calls[0][4].toString(), "TKM-1-0a1b2c: the unit is in bootload mode.");
}

}  // namespace
