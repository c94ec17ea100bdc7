/*
 * Runs network selection end to end through a real manager client and the simulated service.
 * Client events go to onManagerEvent, whose hooks post list updates to a queue that stands in for
 * the window, and the tests drain that queue into a model as the window would. A test chooses an
 * entry, sends it with SelectNetworkOn, and checks both the configuration the service recorded and
 * what the list shows afterwards. Restarts, stops and disconnects of the service check
 * reconnection, refilling and that a lost manager leaves the list as it was.
 */
#include "dante/manager/network_selection.h"

#include "common/text_conversion.h"
#include "tests/dante/manager_test_support.h"

namespace {

// The manager client wired as the program wires it: onManagerEvent calls the two hooks, which
// post to a queue standing in for the main window; the window's model applies what arrives.
class NetworkSelectionFixture : public ManagerClientFixture {
  protected:
    // Wiring has to come after the base SetUp, because that installs the fixture's own OnEvent
    // callback and this replaces it; the base events_ therefore stays empty in these tests.
    void SetUp() override {
        ManagerClientFixture::SetUp();
        wire();
    }
    // The hooks are global, so they are cleared before the client and service go away, which stops
    // them from pointing at this fixture's queue_ afterwards.
    void TearDown() override {
        InstallNetworkListHooks(nullptr);
        ManagerClientFixture::TearDown();
    }
    void wire() {
        InstallNetworkListHooks(&queue_);
        cmm_client_set_event_callback(client_, onManagerEvent, nullptr);
    }
    // startService builds a fresh client with the base callback, so the hooks and callback must be
    // wired again.
    void restart(ManagerServiceOptions options) {
        startService(std::move(options));
        wire();
    }
    // The default service reports eth0 and wlan0 with eth0 as the current interface; connect
    // clears the logs, and drain applies the fill and the select.
    void connectAndShow() {
        connect();
        drain();
        ASSERT_EQ(model_.texts(), (std::vector<std::u16string>{u"eth0", u"None", u"wlan0"}));
        ASSERT_EQ(selected(), u"eth0");
    }
    // applied_ accumulates across drains, which lets a test prove that no update arrived between
    // two points.
    void drain() {
        const std::size_t n = queue_.drainInto(model_);
        applied_ += n;
    }
    std::u16string selected() const {
        return model_.selection() < 0 ? u"<none>" : model_.items()[model_.selection()].text;
    }
    // Selects the entry in the model first, as the window would, then sends the name it maps to;
    // "None" maps to an empty name.
    void choose(const std::u16string& text) {
        const auto texts = model_.texts();
        const auto it = std::find(texts.begin(), texts.end(), text);
        ASSERT_NE(it, texts.end());
        ASSERT_TRUE(model_.setSelection(static_cast<int>(it - texts.begin())));
        const auto name = model_.selectedNetwork();
        ASSERT_TRUE(name.has_value());
        ASSERT_EQ(SelectNetworkOn(client_, *name), SdkError::SUCCESS);
    }
    // Passes until the manager has answered the choice and the window has what it posted.
    void settle() {
        // pending.active clears once the manager answers the configuration. The idle passes that
        // follow let the state push that comes after it arrive before the drain.
        ASSERT_TRUE(pumpUntil([&] { return !client_->pending.active; }));
        pumpIdle();
        drain();
    }
    ConfigRequest lastSent() const { return service_->stats().configs.back(); }

    NetworkListQueue queue_;
    NetworkListModel model_;
    std::size_t applied_ = 0;
};

// Only the interfaces flag is set, and the list holds one all-empty entry.
TEST_F(NetworkSelectionFixture, ChoosingNoneSendsOneEmptyEntry) {
    connectAndShow();
    choose(u"None");
    settle();
    const ConfigRequest sent = lastSent();
    EXPECT_EQ(sent.flags, kConfigHasInterfaces);
    ASSERT_EQ(sent.interfaces.count, 1);
    EXPECT_EQ(sent.interfaces.interfaces[0], InterfaceEntry{});
    EXPECT_EQ(selected(), u"None") << "the manager's new state comes back to the list";
}

// In the default service wlan0 has last address byte 0x02; the chosen entry is followed by an
// empty one.
TEST_F(NetworkSelectionFixture, ChoosingAnInterfaceSendsItThenAnEmptyEntry) {
    connectAndShow();
    choose(u"wlan0");
    settle();
    const ConfigRequest sent = lastSent();
    EXPECT_EQ(sent.flags, kConfigHasInterfaces);
    ASSERT_EQ(sent.interfaces.count, 2);
    EXPECT_EQ(sent.interfaces.interfaces[0],
              MakeInterface(u"wlan0", {0x00, 0x1D, 0xC1, 0x00, 0x00, 0x02}));
    EXPECT_EQ(sent.interfaces.interfaces[1], InterfaceEntry{});
    EXPECT_EQ(selected(), u"wlan0");
    EXPECT_EQ(InterfaceName(service_->state().current.interfaces[0]), u"wlan0");
}

// Names match exactly, letter case included; no match still sends the empty entry.
TEST_F(NetworkSelectionFixture, NamesThatMatchNoOptionSendOnlyTheEmptyEntry) {
    // WLAN0 differs from wlan0 only in letter case, and eth9 is not offered, so both send only the
    // empty entry.
    connectAndShow();
    for (const char16_t* name : {u"WLAN0", u"eth9"}) {
        ASSERT_EQ(SelectNetworkOn(client_, name), SdkError::SUCCESS);
        settle();
        const ConfigRequest sent = lastSent();
        ASSERT_EQ(sent.interfaces.count, 1) << ToUtf8(name);
        EXPECT_EQ(sent.interfaces.interfaces[0], InterfaceEntry{});
    }
}

// With changing set, the service stays in Changing after a configuration, so the list must take
// its selection from the pending set.
TEST_F(NetworkSelectionFixture, ChangingShowsThePendingInterface) {
    ManagerServiceOptions options;
    options.changing = true;
    restart(options);
    connectAndShow();
    choose(u"wlan0");
    settle();
    EXPECT_EQ(service_->state().status, kSystemStatusChanging);
    EXPECT_EQ(selected(), u"wlan0");
    // The manager finishes; the list stays on the same interface.
    service_->completeChange();
    ASSERT_TRUE(pumpUntil(
        [&] { return cmm_client_get_manager_state(client_)->status == kSystemStatusReady; }));
    drain();
    EXPECT_EQ(selected(), u"wlan0");
}

// The model shows the choice at once. The service then rejects it, and its unchanged state brings
// the selection back to eth0.
TEST_F(NetworkSelectionFixture, RefusedChoiceSpringsBack) {
    ManagerServiceOptions options;
    options.refuse = {"wlan0"};
    restart(options);
    connectAndShow();
    choose(u"wlan0");
    EXPECT_EQ(selected(), u"wlan0");
    settle();
    EXPECT_EQ(service_->stats().refused, 1u);
    EXPECT_TRUE(logged("cmm_client_on_event: SET_CONFIG response status=Invalid Data\n"));
    EXPECT_EQ(selected(), u"eth0");
}

// Two identical pushes plus the state sent on connect make at least three. Each push is logged as
// one event, but an unchanged state posts nothing, so applied_ stays at 2. Changing the interfaces
// posts exactly one fill.
TEST_F(NetworkSelectionFixture, IdenticalStateEventsSelectOnce) {
    connect();
    drain();
    const std::size_t afterConnect = applied_;  // one fill and one select
    EXPECT_EQ(afterConnect, 2u);
    service_->pushState();
    service_->pushState();
    ASSERT_TRUE(
        service_->waitFor([](const ManagerServiceStats& s) { return s.statesSent >= 3; }, 2000));
    ASSERT_TRUE(pumpUntil([&] { return count("cmm_client_on_event: flags=0x00000008\n") == 2; }));
    pumpIdle();
    drain();
    EXPECT_EQ(applied_, afterConnect);
    // A different state does reach the list.
    service_->setInterfaces({{"eth0", {1, 1, 1, 1, 1, 1}}});
    ASSERT_TRUE(pumpUntil([&] { return queue_.size() == 1; }));
    drain();
    EXPECT_EQ(model_.texts(), (std::vector<std::u16string>{u"eth0", u"None"}));
    EXPECT_EQ(selected(), u"eth0") << "the refilled list still shows the manager's choice";
}

// Another service on the port the client talks to, with these interfaces.
std::unique_ptr<ManagerService> ServiceOnPort(std::uint16_t port, std::vector<std::string> names) {
    ManagerServiceOptions options;
    options.port = port;
    options.interfaces.clear();
    // Last address bytes count up from 0x10 per name, and the first name becomes the current
    // interface.
    std::uint8_t last = 0x10;
    for (const std::string& name : names)
        options.interfaces.push_back({name, {0x00, 0x1D, 0xC1, 0x00, 0x00, last++}});
    options.current = names.front();
    auto service = std::make_unique<ManagerService>(options);
    EXPECT_TRUE(service->start());
    return service;
}

// With the service stopped, the connect fails and nothing is posted, so the list stays empty and
// managerAnswers is false. Three seconds of clock allow at least two retries, and one more second
// after the new service starts lets the fill and the select arrive.
TEST_F(NetworkSelectionFixture, AManagerThatStartsLaterFillsTheList) {
    const std::uint16_t port = service_->port();
    service_->stop();
    ASSERT_EQ(cmm_client_connect(client_), SdkError::SUCCESS);
    ASSERT_TRUE(pumpUntil([&] { return cmm_client_get_state(client_) == kManagerDisconnected; }));
    drain();
    EXPECT_FALSE(model_.managerAnswers());
    EXPECT_TRUE(model_.texts().empty());

    // Nothing there: the client keeps asking, once a second.
    advance(3000);
    ASSERT_TRUE(pumpUntil([&] { return cmm_client_get_state(client_) == kManagerDisconnected; }));
    EXPECT_GE(count("cmm_client_on_event: connecting to the manager again\n"), 2);
    service_ = ServiceOnPort(port, {"eth1"});
    advance(1000);
    ASSERT_TRUE(pumpUntil([&] { return queue_.size() >= 2; }));
    drain();
    EXPECT_EQ(cmm_client_get_state(client_), kManagerConnected);
    EXPECT_TRUE(model_.managerAnswers());
    EXPECT_EQ(model_.texts(), (std::vector<std::u16string>{u"eth1", u"None"}));
    EXPECT_EQ(selected(), u"eth1");
}

// After the disconnect the model reports that no manager answers. One more second of clock brings
// the retry, and the loop drains on every pass until the new service's eth7 is shown.
TEST_F(NetworkSelectionFixture, ARestartedManagersListReplacesTheOldOne) {
    connectAndShow();
    EXPECT_TRUE(model_.managerAnswers());
    const std::uint16_t port = service_->port();
    service_->stop();
    service_ = ServiceOnPort(port, {"eth7", "usb0"});
    // The next keepalive meets a service that does not know this client.
    advance(10'500);
    ASSERT_TRUE(pumpUntil([&] { return cmm_client_get_state(client_) == kManagerDisconnected; }));
    EXPECT_TRUE(
        logged("cmm_client_protocol: the server no longer knows this client, disconnecting\n"));
    drain();
    EXPECT_FALSE(model_.managerAnswers());
    advance(1000);
    ASSERT_TRUE(pumpUntil([&] {
        drain();
        return selected() == u"eth7";
    }));
    EXPECT_TRUE(model_.managerAnswers());
    EXPECT_EQ(model_.texts(), (std::vector<std::u16string>{u"eth7", u"None", u"usb0"}));
}

// A disconnect made by the program stops the retries: five seconds of clock pass without a
// reconnect attempt.
TEST_F(NetworkSelectionFixture, NoReconnectAfterTheProgramLeaves) {
    connectAndShow();
    ASSERT_EQ(cmm_client_disconnect(client_), SdkError::SUCCESS);
    advance(5000);
    EXPECT_EQ(cmm_client_get_state(client_), kManagerDisconnected);
    EXPECT_FALSE(logged("cmm_client_on_event: connecting to the manager again\n"));
}

// After ten and a half seconds with no service, the client gives up on it, yet the list keeps its
// entries, its selection and its enabled state.
TEST_F(NetworkSelectionFixture, LossKeepsTheListAsItWas) {
    connectAndShow();
    service_->stop();
    advance(10'500);
    ASSERT_TRUE(pumpUntil([&] { return cmm_client_get_state(client_) == kManagerDisconnected; }));
    drain();
    EXPECT_EQ(model_.texts(), (std::vector<std::u16string>{u"eth0", u"None", u"wlan0"}));
    EXPECT_EQ(selected(), u"eth0");
    EXPECT_TRUE(model_.enabled());
}

}  // namespace
