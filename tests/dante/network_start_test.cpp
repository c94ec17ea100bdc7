#include <gtest/gtest.h>

#include <chrono>

#include "dante/manager/network_selection.h"
#include "loop_leak_check.h"
#include "platform/udp_socket.h"
#include "sim/manager/manager_service.h"

namespace {

int ClientState() {
    DanteLockGuard lock(1000);
    return lock.held() ? cmm_client_get_state(static_cast<ManagerClient*>(dante_manager_client()))
                       : -1;
}

// The manager client as startDante runs it: registered before the start, connected during
// it, kept turning by SocketThread, and disconnected by stopDante.
class NetworkStartFixture : public ::testing::Test {
  protected:
    void TearDown() override {
        stopDante();
        leaks_.Check();
        InstallNetworkListHooks(nullptr);
        dante_register_manager(nullptr);
    }

    // Drains what the Dante side posted until `done` holds; false after two seconds.
    bool waitForList(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                limit - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            queue_.waitForUpdate(left);
            queue_.drainInto(model_);
        }
        return true;
    }
    std::u16string selected() const {
        return model_.selection() < 0 ? u"<none>" : model_.items()[model_.selection()].text;
    }

    NetworkListQueue queue_;
    NetworkListModel model_;
    LoopLeakCheck leaks_;
};

TEST_F(NetworkStartFixture, StartFillsTheListAndTheChoiceReachesTheManager) {
    ManagerServiceOptions serviceOptions;
    serviceOptions.port = 0;
    ManagerService service(serviceOptions);
    ASSERT_TRUE(service.start());
    RegisterManagerClient(service.port());
    InstallNetworkListHooks(&queue_);
    ASSERT_EQ(startDante(), 1);
    EXPECT_EQ(ClientState(), kManagerConnected)
        << "startDante returns once the manager client is connected";
    ASSERT_TRUE(waitForList([&] { return model_.selection() >= 0; }));
    EXPECT_EQ(model_.texts(), (std::vector<std::u16string>{u"eth0", u"None", u"wlan0"}));
    EXPECT_EQ(selected(), u"eth0");

    // The user picks wlan0 on the window's thread while SocketThread turns the loop.
    ASSERT_TRUE(model_.setSelection(2));
    EXPECT_EQ(OnNetworkSelectionChanged(model_), 0);
    ASSERT_TRUE(
        service.waitFor([](const ManagerServiceStats& s) { return s.setConfigs == 1; }, 2000));
    ASSERT_TRUE(model_.setSelection(0));  // whatever the window shows now, the manager decides
    ASSERT_TRUE(waitForList([&] { return selected() == u"wlan0"; }));

    stopDante();
    EXPECT_EQ(dante_manager_client(), nullptr);
    EXPECT_TRUE(
        service.waitFor([](const ManagerServiceStats& s) { return s.disconnects == 1; }, 2000));
}

// A port nobody listens on: bind one, note it, close it.
void PortNobodyListensOn(std::uint16_t* port) {
    int fd = -1;
    ASSERT_EQ(UdpOpenBound(kLoopbackAddress, 0, &fd), 0);
    ASSERT_EQ(UdpLocalPort(fd, port), 0);
    SocketClose(fd);
}

TEST_F(NetworkStartFixture, StartWithoutManagerServiceEndsInBoundedTime) {
    std::uint16_t port = 0;
    ASSERT_NO_FATAL_FAILURE(PortNobodyListensOn(&port));

    RegisterManagerClient(port);
    InstallNetworkListHooks(&queue_);
    DanteStartOptions options;
    options.managerWaitMs = 300;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(startDanteWith(options), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(ClientState(), kManagerDisconnected);
    EXPECT_EQ(selectNetwork(u"eth0"), 0) << "nothing to ask, and nothing waits";
    EXPECT_EQ(queue_.size(), 0u) << "no options, no list";
}

}  // namespace

namespace {

TEST_F(NetworkStartFixture, RefusedManagerServiceEndsTheWaitAtOnce) {
    std::uint16_t port = 0;
    ASSERT_NO_FATAL_FAILURE(PortNobodyListensOn(&port));

    RegisterManagerClient(port);
    InstallNetworkListHooks(&queue_);
    DanteStartOptions options;  // the full 3 s bound
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(startDanteWith(options), 1);
    // The refusal arrives on the first receive; only a wait for the bound would take 3 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(ClientState(), kManagerDisconnected);
}

}  // namespace
