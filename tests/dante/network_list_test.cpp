/*
 * Tests the network list model and its queue without any manager: MakeFillUpdate builds the
 * entries from manager options, MakeSelectUpdate picks the shown entry from a manager state, and
 * the model's apply takes either kind. The fill cases check how names sort around the added "None"
 * entry, and the select cases check which configuration set each status reads. The last test posts
 * from a second thread and drains into a model to check that order survives the handover.
 */
#include "dante/manager/network_list.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

const MacAddress kMacA{0, 0x1D, 0xC1, 0, 0, 0xA};

// Gives each interface a distinct address by counting the last byte from 1, so {eth0, wlan0} gets
// last bytes 1 and 2.
ManagerOptions Options(std::initializer_list<const char16_t*> names) {
    ManagerOptions options;
    std::uint8_t n = 0;
    for (const char16_t* name : names)
        AddInterface(options, MakeInterface(name, {0, 0x1D, 0xC1, 0, 0, ++n}));
    return options;
}

// One fill and nothing else, so the model starts with no selection (-1), as the fill cases show.
NetworkListModel Filled(std::initializer_list<const char16_t*> names) {
    NetworkListModel model;
    model.apply(MakeFillUpdate(Options(names)));
    return model;
}

// texts is the full expected list with "None" in its sorted place; enabled is expected false only
// when the list holds nothing but "None".
struct FillCase {
    const char* what;
    std::vector<const char16_t*> names;
    std::vector<std::u16string> texts;
    bool enabled;
};

// Lets gtest name each parameter by its description instead of dumping the struct's bytes.
void PrintTo(const FillCase& c, std::ostream* os) {
    *os << c.what;
}

class NetworkListFill : public ::testing::TestWithParam<FillCase> {};

// Addresses differ only in the last byte; a fill by itself never selects anything, so selection
// stays -1.
TEST_P(NetworkListFill, ShowsNoneAndTheInterfacesSorted) {
    ManagerOptions options;
    std::uint8_t n = 0;
    for (const char16_t* name : GetParam().names)
        AddInterface(options, MakeInterface(name, {0, 0, 0, 0, 0, ++n}));
    NetworkListModel model;
    model.apply(MakeFillUpdate(options));
    EXPECT_EQ(model.texts(), GetParam().texts);
    EXPECT_EQ(model.enabled(), GetParam().enabled);
    EXPECT_EQ(model.selection(), -1);
}

// "None" sorts among the names as if letter case were ignored, e.g. alpha, Beta, None, Zeta; an
// empty name is shown as a second "None".
INSTANTIATE_TEST_SUITE_P(Cases, NetworkListFill,
                         ::testing::Values(FillCase{"one before and one after None",
                                                    {u"wlan0", u"eth0"},
                                                    {u"eth0", u"None", u"wlan0"},
                                                    true},
                                           FillCase{"no interface", {}, {u"None"}, false},
                                           FillCase{"an empty name is another None",
                                                    {u"eth0", u""},
                                                    {u"eth0", u"None", u"None"},
                                                    true},
                                           FillCase{"letter case does not order",
                                                    {u"Zeta", u"alpha", u"Beta"},
                                                    {u"alpha", u"Beta", u"None", u"Zeta"},
                                                    true}));

// The list is eth0, None, then the nameless entry, in that order, so indices 0 to 2 are checked.
TEST(NetworkList, ItemsCarryTheirOwnMacCopy) {
    ManagerOptions options;
    AddInterface(options, MakeInterface(u"eth0", kMacA));
    AddInterface(options, InterfaceEntry{});
    NetworkListUpdate update = MakeFillUpdate(options);
    // The update already exists, so if it only referred to options, items()[0].mac would read all
    // 0xEE instead of kMacA.
    options.interfaces[0].mac.fill(0xEE);  // the manager's record changes later
    NetworkListModel model;
    model.apply(update);
    ASSERT_EQ(model.items().size(), 3u);
    EXPECT_EQ(model.items()[0].mac, kMacA);
    EXPECT_FALSE(model.items()[1].mac.has_value()) << "None has no item data";
    EXPECT_FALSE(model.items()[2].mac.has_value()) << "nor the nameless interface";
}

struct SelectCase {
    const char* what;
    std::uint16_t status;
    const char16_t* current;  // nullptr: empty set
    const char16_t* pending;
    const char16_t* selected;  // expected selected text; nullptr: left as it was (eth0)
};

void PrintTo(const SelectCase& c, std::ostream* os) {
    *os << c.what;
}

class NetworkListSelect : public ::testing::TestWithParam<SelectCase> {};

// Starting on eth0 lets a null expectation prove that the update left the selection untouched; no
// update at all also counts as untouched.
TEST_P(NetworkListSelect, FollowsTheManagersConfiguration) {
    const SelectCase& c = GetParam();
    NetworkListModel model = Filled({u"eth0", u"wlan0"});
    ASSERT_TRUE(model.select(u"eth0"));
    ManagerState state;
    state.status = c.status;
    if (c.current) AddInterface(state.current, MakeInterface(c.current, kMacA));
    if (c.pending) AddInterface(state.pending, MakeInterface(c.pending, kMacA));
    if (auto update = MakeSelectUpdate(state)) model.apply(*update);
    const std::u16string expected = c.selected ? c.selected : u"eth0";
    ASSERT_GE(model.selection(), 0);
    EXPECT_EQ(model.items()[model.selection()].text, expected);
}

// Ready reads the current set and Changing reads the pending one; an unknown status yields no
// update, even with a name present.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkListSelect,
    ::testing::Values(
        SelectCase{"ready takes current", kSystemStatusReady, u"wlan0", u"eth0", u"wlan0"},
        SelectCase{"changing takes pending", kSystemStatusChanging, u"eth0", u"wlan0", u"wlan0"},
        SelectCase{"empty name selects None", kSystemStatusReady, u"", nullptr, u"None"},
        SelectCase{"unknown name leaves it", kSystemStatusReady, u"eth9", nullptr, nullptr},
        SelectCase{"no interface leaves it", kSystemStatusReady, nullptr, nullptr, nullptr},
        SelectCase{"unknown status leaves it", kSystemStatusUnknown, u"wlan0", nullptr, nullptr}));

// A refill keeps the selection by text while that name is still listed, and clears it to -1 once
// the name is gone.
TEST(NetworkList, RefillShowsTheReportedNetworkAgain) {
    NetworkListModel model = Filled({u"eth0", u"wlan0"});
    model.select(u"wlan0");
    model.apply(MakeFillUpdate(Options({u"wlan0", u"eth1"})));
    ASSERT_GE(model.selection(), 0);
    EXPECT_EQ(model.items()[model.selection()].text, u"wlan0");
    model.apply(MakeFillUpdate(Options({u"eth1"})));
    EXPECT_EQ(model.selection(), -1) << "gone from the list: nothing selected";
}

// The list is eth0, None; index 2 is past the end, so setSelection refuses it.
TEST(NetworkList, SelectedNetworkNamesNoneAsEmpty) {
    NetworkListModel model = Filled({u"eth0"});
    EXPECT_FALSE(model.selectedNetwork().has_value());
    ASSERT_TRUE(model.setSelection(1));
    EXPECT_EQ(model.selectedNetwork(), u"");
    ASSERT_TRUE(model.setSelection(0));
    EXPECT_EQ(model.selectedNetwork(), u"eth0");
    EXPECT_FALSE(model.setSelection(2));
}

// Updates posted from another thread are applied in order on the window's thread.
TEST(NetworkList, QueueDeliversInOrderAcrossThreads) {
    // waitForUpdate returns once the first post arrives, and the join guarantees both posts are
    // queued. drainInto returns how many it applied; the select must come after the fill to find
    // wlan0.
    NetworkListQueue queue;
    std::thread dante([&] {
        queue.post(MakeFillUpdate(Options({u"eth0", u"wlan0"})));
        ManagerState state;
        state.status = kSystemStatusReady;
        AddInterface(state.current, MakeInterface(u"wlan0", kMacA));
        queue.post(*MakeSelectUpdate(state));
    });
    EXPECT_TRUE(queue.waitForUpdate(std::chrono::seconds(2)));
    dante.join();
    NetworkListModel model;
    EXPECT_EQ(queue.drainInto(model), 2u);
    EXPECT_EQ(model.items()[model.selection()].text, u"wlan0");
    EXPECT_EQ(queue.size(), 0u);
}

}  // namespace
