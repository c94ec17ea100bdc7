// The status line through the real widgets and the real look at the local ConMon service: a
// missing service no longer looks like a missing unit.
#include <QElapsedTimer>
#include <QLabel>
#include <atomic>

#include "common/text_conversion.h"
#include "dante/conmon/service_probe.h"
#include "main_window_fixture.h"
#include "platform/udp_socket.h"
#include "sim/conmon/conmon_service.h"

namespace {

using StatusLineTest = MainWindowTest;

TEST_F(StatusLineTest, SaysWhenTheLocalServiceDoesNotAnswerAndClearsWhenItDoes) {
    // A port nobody listens on first, the simulated service later.
    int fd = -1;
    std::uint16_t freePort = 0;
    ASSERT_EQ(UdpOpenBound(kLoopbackAddress, 0, &fd), 0);
    ASSERT_EQ(UdpLocalPort(fd, &freePort), 0);
    SocketClose(fd);
    std::atomic<std::uint16_t> port{freePort};
    window->watchServices([&port] {
        const std::uint16_t at = port.load();
        return ToUtf16(LocalServiceProblem(ProbeLocalConMonService(at, 300), at));
    });
    auto* line = window->findChild<QLabel*>("statusLine");
    ASSERT_TRUE(WaitUntil([&] { return !line->text().isEmpty(); }));
    EXPECT_TRUE(line->text().startsWith("The local Dante ConMon service does not answer"))
        << line->text().toStdString();
    EXPECT_TRUE(line->isVisible());

    // The whole message is there to read: broken into lines that fit, none of them cut, and
    // the window as tall as they need.
    QString joined = line->text();
    joined.replace('\n', ' ');
    EXPECT_EQ(joined.toStdString(), LocalServiceProblem(LocalServiceAnswer::Refused, freePort));
    const QStringList lines = line->text().split('\n');
    EXPECT_GE(lines.size(), 2) << "the message is longer than the window is wide";
    QApplication::processEvents();
    for (const QString& part : lines)
        EXPECT_LE(line->fontMetrics().horizontalAdvance(part), line->contentsRect().width())
            << part.toStdString();
    EXPECT_TRUE(WaitUntil(
        [&] {
            return line->height() >=
                   static_cast<int>(lines.size()) * line->fontMetrics().lineSpacing();
        },
        2000))
        << line->height();

    // A name typed meanwhile still searches as before, and the line stays.
    typeName("TKM-1-0a1b2c");
    EXPECT_FALSE(line->text().isEmpty());
    // The service comes back: the line clears by itself within two seconds, without a query.
    ConMonServiceOptions options;
    options.port = 0;
    ConMonService service(options);
    ASSERT_TRUE(service.start());
    QElapsedTimer back;
    back.start();
    port = service.port();
    ASSERT_TRUE(WaitUntil([&] { return line->text().isEmpty(); }, 5000));
    EXPECT_LT(back.elapsed(), 2000);

    // The manager service: silent at start-up until the network list arrives; gone again when
    // its connection is lost; back with its next list.
    window->setManagerAnswers(false);
    ASSERT_TRUE(WaitUntil([&] { return line->text().contains("manager service"); }));
    NetworkListUpdate fill;
    fill.items = {{u"None", std::nullopt}, {u"eth0", MacAddress{}}};
    fill.enabled = true;
    window->applyNetworkUpdate(fill);
    ASSERT_TRUE(WaitUntil([&] { return line->text().isEmpty(); }));
    NetworkListUpdate lost;
    lost.kind = NetworkListUpdate::Kind::Lost;
    window->applyNetworkUpdate(lost);
    ASSERT_TRUE(WaitUntil([&] { return line->text().contains("manager service"); }));
    fill.items.push_back({u"eth1", MacAddress{}});
    window->applyNetworkUpdate(fill);
    ASSERT_TRUE(WaitUntil([&] { return line->text().isEmpty(); }));
    EXPECT_EQ(window->networks().texts(), (std::vector<std::u16string>{u"eth0", u"eth1", u"None"}));
}

}  // namespace
