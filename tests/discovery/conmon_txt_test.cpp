// Conmon TXT records, the 8-byte id rule, subtype labels and the sorted device tree: the parts
// of device browsing that need no daemon.
#include "discovery/browse/conmon_txt.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/browse/browse_tree.h"
#include "discovery/dnssd/dnssd_results.h"
#include "sim/advertise/unit_advert.h"
#include "tests/fuzz_mutations.h"

// Declared outside the anonymous namespace so that it names the global function the fuzz case
// below replays mutated records through.
int FuzzConmonTxt(const std::uint8_t* data, std::size_t size);

namespace {

// Builds TXT wire format: each entry is one length byte followed by its bytes, so {"mf=VornaE"}
// gives the byte 9 and then the 9 characters. An empty string gives a lone zero byte.
std::vector<std::uint8_t> Txt(const std::vector<std::string>& entries) {
    std::vector<std::uint8_t> out;
    for (const std::string& e : entries) {
        out.push_back(static_cast<std::uint8_t>(e.size()));
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

// Copies a fixed 8-byte id into a vector so two ids compare with ==.
std::vector<std::uint8_t> Id(const std::uint8_t* id) {
    return {id, id + 8};
}
// Zero-pads a text of up to 8 bytes to the 8-byte id form, so "VornaE" becomes those six bytes and
// then two zeros.
std::vector<std::uint8_t> Bytes(std::string_view text) {
    std::vector<std::uint8_t> out(8, 0);
    std::memcpy(out.data(), text.data(), text.size());
    return out;
}

// Round-trips the simulator's default announcement: every field checked here comes from the
// ConmonTxtValues defaults.
TEST(ConmonTxt, WhatTheSimulatorAnnouncesParsesIntoEveryField) {
    const std::vector<std::uint8_t> txt = Txt(ConmonTxtEntries(ConmonTxtValues{}));
    ConmonTxt out;
    ASSERT_TRUE(ParseConmonTxt(txt.data(), txt.size(), &out));
    EXPECT_EQ(Id(out.manufacturer), Bytes("VornaE"));
    EXPECT_EQ(Id(out.vendorId), Bytes("VornaE"));
    EXPECT_EQ(ConmonId8Number(out.model), 8u);
    EXPECT_EQ(out.deviceId[7], 1);
    EXPECT_EQ(out.processId, 0x0A00);
}

TEST(ConmonTxt, EachKeyParsesAsItsRuleSays) {
    struct Case {
        std::vector<std::string> entries;
        std::function<bool(const ConmonTxt&)> check;
        const char* what;
    };
    // Versions pack major, minor and patch into bytes and the low 16 bits: 4.1.300 gives 0x04,
    // 0x01 and 300 = 0x012C, so 0x0401012C. An id must have exactly 8 hex bytes, so 14 digits give
    // 0. A leading space and "0X" are accepted. The model hex is read in pairs from the top byte
    // and stops at "zz", leaving 0xABCD000000000000. A key without "=" still sets its bit in
    // seenKeys.
    const std::vector<Case> cases = {
        {{"cmcp_vers=4.1.300"}, [](auto& t) { return t.cmcpVersion == 0x0401012Cu; }, "version"},
        {{"cmcp_min=3"}, [](auto& t) { return t.cmcpMinVersion == 0x03000000u; }, "major only"},
        {{"server_vers=x.1"}, [](auto& t) { return t.serverVersion == 0; }, "no major"},
        {{"id= 0X0102030405060708"},
         [](auto& t) { return ConmonId8Number(t.deviceId) == 0x0102030405060708u; },
         "id"},
        {{"id=01020304050607"},
         [](auto& t) { return ConmonId8Number(t.deviceId) == 0; },
         "short id"},
        {{"process=513"}, [](auto& t) { return t.processId == 513; }, "process"},
        {{"vba=239.1.2.3"}, [](auto& t) { return t.vendorBroadcast == 0xEF010203u; }, "vba"},
        {{"vba=239.1.2.300"}, [](auto& t) { return t.vendorBroadcast == 0; }, "vba part > 255"},
        {{"channels=1f"}, [](auto& t) { return t.channels == 0x1F; }, "hex channels"},
        {{"mf=VornaE"}, [](auto& t) { return Id(t.manufacturer) == Bytes("VornaE"); }, "mf text"},
        {{"mf=LongerThanEight"},
         [](auto& t) { return Id(t.manufacturer) == Bytes("LongerTh"); },
         "mf cut to 8"},
        {{"model=_0000000000000008"},
         [](auto& t) { return ConmonId8Number(t.model) == 8; },
         "model hex"},
        {{"model=_AbcDzz01"},
         [](auto& t) { return ConmonId8Number(t.model) == 0xABCD000000000000u; },
         "hex stops at a bad pair"},
        {{"model"},
         [](auto& t) { return ConmonId8Number(t.model) == 0 && (t.seenKeys & 0x80); },
         "key without ="},
        {{"MF=VornaE"},
         [](auto& t) { return ConmonId8Number(t.manufacturer) == 0; },
         "keys are case-sensitive"},
        {{"mf=VornaE", "", "model=_0000000000000008"},
         [](auto& t) { return ConmonId8Number(t.model) == 0 && t.manufacturer[0] == 'V'; },
         "empty entry ends the walk"},
    };
    // Each case parses into a fresh ConmonTxt. The parse still returns true when a value is
    // rejected, because the other fields stay usable.
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> txt = Txt(c.entries);
        ConmonTxt out;
        ASSERT_TRUE(ParseConmonTxt(txt.data(), txt.size(), &out)) << c.what;
        EXPECT_TRUE(c.check(out)) << c.what;
    }
}

TEST(ConmonTxt, EntryRunningPastTheEndStopsTheWalkAndNoRecordIsNotParsed) {
    std::vector<std::uint8_t> txt = Txt({"mf=VornaE", "model=_08"});
    // The last length byte now claims one byte more than is left. The walk stops there, keeps the
    // earlier mf, and leaves the model at 0.
    txt.resize(txt.size() - 1);  // the last entry is cut short
    ConmonTxt out;
    ASSERT_TRUE(ParseConmonTxt(txt.data(), txt.size(), &out));
    EXPECT_EQ(out.manufacturer[0], 'V');
    EXPECT_EQ(ConmonId8Number(out.model), 0u);
    // A null buffer and a record holding only an empty entry both count as no record.
    EXPECT_FALSE(ParseConmonTxt(nullptr, 0, &out));
    const std::uint8_t noData[] = {0};
    EXPECT_FALSE(ParseConmonTxt(noData, 1, &out));
}

// A vendor of plain letters is its own label. A leading underscore, a space or an inner zero turns
// the label into "_" and the hex of each byte up to the trailing zeros. An all-zero vendor gives
// an empty label.
TEST(ConmonTxt, VendorLabels) {
    const struct {
        std::vector<std::uint8_t> vendor;
        std::string label;
    } cases[] = {
        {Bytes("VornaE"), "VornaE"},
        {Bytes("_VornaE"), "_5f566f726e6145"},
        {Bytes("a b"), "_612062"},
        {{'A', 0, 'B', 0, 0, 0, 0, 0}, "_410042"},
        {Bytes(""), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ConmonVendorLabel(c.vendor.data()), c.label);
}

TEST(BrowseTree, KeepsNamesSortedWithoutCaseAndGrowsPastItsFirstCapacity) {
    db_browse_tree tree;
    ASSERT_EQ(db_browse_tree_init(&tree, nullptr), SdkError::SUCCESS);
    std::vector<std::string> names;
    // Inserts names from 19 down to 0, odd ones as "unit-" and even ones as "UNIT-". This forces
    // insertion at the front in mixed case, and 20 of them must outgrow the first capacity.
    for (int i = 19; i >= 0; --i) names.push_back((i % 2 ? "unit-" : "UNIT-") + std::to_string(i));
    for (const std::string& n : names) {
        db_browse_device* d = nullptr;
        bool added = false;
        ASSERT_EQ(db_browse_tree_get(&tree, n.c_str(), &d, &added), SdkError::SUCCESS);
        EXPECT_TRUE(added);
    }
    ASSERT_EQ(tree.count, 20u);
    EXPECT_GE(tree.capacity, 20u);
    // Strict less-than also proves that no two names are equal when case is ignored.
    for (std::size_t i = 1; i < tree.count; ++i)
        EXPECT_LT(strcasecmp(tree.devices[i - 1]->name, tree.devices[i]->name), 0);
    db_browse_device* d = nullptr;
    bool added = true;
    // "Unit-7" finds the stored "unit-7" without adding anything, and the stored name keeps the
    // case it was first added with.
    ASSERT_EQ(db_browse_tree_get(&tree, "Unit-7", &d, &added), SdkError::SUCCESS);
    EXPECT_FALSE(added);
    EXPECT_STREQ(d->name, "unit-7");
    // A 32-character name and an empty name are rejected and leave the count at 20.
    EXPECT_EQ(db_browse_tree_get(&tree, std::string(32, 'x').c_str(), &d, &added),
              SdkError::INVALIDPARAMETER);
    EXPECT_EQ(db_browse_tree_get(&tree, "", &d, &added), SdkError::INVALIDPARAMETER);
    EXPECT_EQ(tree.count, 20u);
    db_browse_tree_free(&tree);
}

TEST(BrowseTree, SameDataGivesNoEventAndTheLastLossRemovesTheDevice) {
    struct Seen {
        std::vector<int> changes;
    };
    // Static because the callback is a capture-less lambda, which reaches it without a capture. It
    // is reset at the start so a rerun starts empty.
    static Seen seen;
    seen = {};
    db_browse_tree tree;
    ASSERT_EQ(db_browse_tree_init(&tree, nullptr), SdkError::SUCCESS);
    tree.onDevice = [](db_browse*, const db_browse_event*, int change) {
        seen.changes.push_back(change);
    };
    const std::vector<std::uint8_t> bytes = Txt(ConmonTxtEntries(ConmonTxtValues{}));
    ConmonTxt txt;
    ASSERT_TRUE(ParseConmonTxt(bytes.data(), bytes.size(), &txt));
    bool changed = false;
    ASSERT_EQ(db_browse_tree_conmon_resolved(&tree, "TKM1", 0, "tkm1", 8800, txt, &changed),
              SdkError::SUCCESS);
    // The same data under "tkm1" with second argument 0 matches the existing device regardless of
    // case and changes nothing. The same data with 2 adds a second sighting and reports a change.
    ASSERT_EQ(db_browse_tree_conmon_resolved(&tree, "tkm1", 0, "tkm1", 8800, txt, &changed),
              SdkError::SUCCESS);
    EXPECT_FALSE(changed);
    ASSERT_EQ(db_browse_tree_conmon_resolved(&tree, "TKM1", 2, "tkm1", 8800, txt, &changed),
              SdkError::SUCCESS);
    EXPECT_TRUE(changed);  // seen on the local host network too
    EXPECT_TRUE(db_browse_tree_conmon_lost(&tree, "TKM1", 0));
    EXPECT_EQ(tree.count, 1u);  // still there on the local host network
    // Losing the sighting with 0 reports a change and keeps the device. Losing the last one, with
    // 2, removes it, which gives the four events below.
    EXPECT_TRUE(db_browse_tree_conmon_lost(&tree, "TKM1", 2));
    EXPECT_EQ(tree.count, 0u);
    EXPECT_EQ(seen.changes, (std::vector<int>{kDbAdded, kDbChanged, kDbChanged, kDbRemoved}));
    db_browse_tree_free(&tree);
}

TEST(ConmonTxtFuzz, MutatedRecordsStayInBounds) {
    ConmonTxtValues values;
    values.gapInMiddle = true;
    // Three seeds: a simulator record with an empty entry in the middle, a record with an
    // over-long model, and bytes that are not TXT at all, with an embedded zero. The count check
    // expects more than 3 × 3000 runs.
    std::vector<FuzzBytes> seeds = {Txt(ConmonTxtEntries(values)),
                                    Txt({"id=0x0102030405060708", "vba=239.1.2.3", "channels=ff",
                                         "cmcp_vers=4.2.1", "model=_00000000000000080000"}),
                                    FuzzBytesOf(std::string("TKM1-Demo\0tkm1.local", 20))};
    const std::size_t runs = ReplayMutations(
        seeds, 3000, [](const FuzzBytes& input) { FuzzConmonTxt(input.data(), input.size()); });
    EXPECT_GT(runs, 9000u);
}

}  // namespace
