// The status line through the real widgets and the real look at the local ConMon service: a
// missing service no longer looks like a missing unit.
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

    // A name typed meanwhile still searches as before; the line stays until the service
    // answers after the next query.
    typeName("TKM-1-0a1b2c");
    EXPECT_FALSE(line->text().isEmpty());
    ConMonServiceOptions options;
    options.port = 0;
    ConMonService service(options);
    ASSERT_TRUE(service.start());
    port = service.port();
    typeName("TKM-1-0a1b2");
    ASSERT_TRUE(WaitUntil([&] { return line->text().isEmpty(); }));

    // The manager service: silent at start-up until the network list arrives.
    window->setManagerAnswers(false);
    ASSERT_TRUE(WaitUntil([&] { return line->text().contains("manager service"); }));
    NetworkListUpdate fill;
    fill.items = {{u"None", std::nullopt}, {u"eth0", MacAddress{}}};
    fill.enabled = true;
    window->applyNetworkUpdate(fill);
    ASSERT_TRUE(WaitUntil([&] { return line->text().isEmpty(); }));
}

}  // namespace
