/*
 * Checks the manager wire format: a 20-byte big-endian header, and bodies built as a root list of
 * 2-byte offset slots that point to nested lists, strings, wide strings, 32-bit values and byte
 * blocks. Writers are compared byte for byte and read back through the matching readers. Readers
 * are fed bodies with bad offsets, counts, alignment and lengths; they must refuse them with
 * INVALIDPARAMETER or INVALIDDATA and leave the record untouched. Size limits, 63-unit names, 16
 * options and 2 set interfaces are covered, along with a table from manager status to text and SDK
 * error. A fuzz loop runs mutated real messages through FuzzManagerMessage.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dante/manager/manager_bodies.h"

// The fuzz test treats a positive return as the message having been accepted and sums those
// returns.
int FuzzManagerMessage(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

// A zeroed, body-sized buffer with a writer over it; buffer is declared first, so it exists before
// writer takes its address, and bytes() copies only the prefix the writer has used.
struct Body {
    std::array<std::uint8_t, kManagerBodyMax> buffer{};
    BodyWriter writer{buffer.data(), buffer.size()};
    Bytes bytes() const { return Bytes(buffer.begin(), buffer.begin() + writer.size()); }
};

const MacAddress kMac{1, 2, 3, 4, 5, 6};

TEST(ManagerHeader, IsBigEndianAndRoundTrips) {
    ManagerHeader h;
    h.length = 0x0123;
    h.sequence = 0xBEEF;
    h.opcode = kManagerOpSetConfig;
    h.status = kStatusInvalidState;
    h.processId = 0x4321;
    h.deviceId = 0x0102030405060708ULL;
    std::uint8_t out[kManagerHeaderSize];
    EncodeManagerHeader(h, out);
    const Bytes expected = {0x10, 0x01, 0x01, 0x23, 0xBE, 0xEF, 0x01, 0x10, 0x01, 0x02,
                            0x43, 0x21, 1,    2,    3,    4,    5,    6,    7,    8};
    // Length 0x0123 lands in bytes 2–3 and sequence 0xBEEF in bytes 4–5, high byte first; the fuzz
    // test rewrites the length at that position after cutting a message.
    EXPECT_EQ(Bytes(out, out + sizeof out), expected);
    ManagerHeader back;
    ASSERT_TRUE(DecodeManagerHeader(out, sizeof out, &back));
    EXPECT_EQ(back.sequence, 0xBEEF);
    EXPECT_EQ(back.deviceId, h.deviceId);
    // A buffer one byte short of the header is refused.
    EXPECT_FALSE(DecodeManagerHeader(out, kManagerHeaderSize - 1, &back));
}

// The exact layout: root list first, a string padded to an even size, then a 32-bit value
// moved up to the next multiple of 4.
TEST(ManagerBody, ConnectRequestLayout) {
    Body b;
    ASSERT_EQ(WriteConnectRequest(b.writer, "A", 0x01020304), SdkError::SUCCESS);
    // The root's 2-byte count and three slots end at 8, so "A" and its terminator fill bytes 8–9;
    // the value then moves from 10 up to 12, and the third slot stays 0.
    const Bytes expected = {0, 3, 0, 8, 0, 12, 0, 0, 'A', 0, 0, 0, 1, 2, 3, 4};
    EXPECT_EQ(b.bytes(), expected);
    std::string name;
    std::uint32_t pid = 0;
    const Bytes bytes = b.bytes();
    ASSERT_EQ(ReadConnectRequest(BodyReader(bytes.data(), bytes.size()), &name, &pid),
              SdkError::SUCCESS);
    EXPECT_EQ(name, "A");
    EXPECT_EQ(pid, 0x01020304u);
}

// Nested lists, a wide string aligned to 4 and a 6-byte block.
Bytes OneInterfaceOptions() {
    // The body is 30 bytes in all; the malformed cases below patch its offsets and counts by byte
    // index.
    return {0, 1, 0, 4,                 // root: 1 slot -> interface list at 4
            0, 1, 0, 8,                 // interface list: 1 slot -> item at 8
            0, 2, 0, 16,  0, 24,        // item: name at 16, MAC at 24
            0, 0,                       // padding up to a multiple of 4
            0, 0, 0, 'e', 0, 0,  0, 0,  // L"e"
            1, 2, 3, 4,   5, 6};        // MAC
}

TEST(ManagerBody, OptionsLayout) {
    ManagerOptions options;
    AddInterface(options, MakeInterface(u"e", kMac));
    Body b;
    ASSERT_EQ(WriteOptions(b.writer, options), SdkError::SUCCESS);
    EXPECT_EQ(b.bytes(), OneInterfaceOptions());
    // The fixed bytes are read back too, so the reader is tested on the exact layout and not only
    // on this writer's output.
    const Bytes bytes = OneInterfaceOptions();
    ManagerOptions back;
    ASSERT_EQ(ReadOptions(BodyReader(bytes.data(), bytes.size()), &back), SdkError::SUCCESS);
    EXPECT_EQ(back, options);
}

TEST(ManagerBody, StateAndConfigRoundTrip) {
    // Covers an empty interface entry, a name outside the basic plane, and a process whose flag
    // keeps its default; all must come back equal.
    ManagerState state;
    state.status = kSystemStatusChanging;
    SetFixedText(state.deviceName, "studio-pc");
    AddInterface(state.current, MakeInterface(u"eth0", kMac));
    AddInterface(state.current, InterfaceEntry{});
    AddInterface(state.pending, MakeInterface(u"Ethernet \U0001F600", {9, 8, 7, 6, 5, 4}));
    state.processCount = 2;
    SetFixedText(state.processes[0].name, "Reflasher");
    state.processes[0].processId = 0xA0B0C0D0;
    state.processes[0].flag = true;
    SetFixedText(state.processes[1].name, "Dante Controller");
    state.processes[1].processId = 7;
    Body b;
    ASSERT_EQ(WriteState(b.writer, state), SdkError::SUCCESS);
    const Bytes bytes = b.bytes();
    ManagerState back;
    ASSERT_EQ(ReadState(BodyReader(bytes.data(), bytes.size()), &back), SdkError::SUCCESS);
    EXPECT_EQ(back, state);
    // A character outside the basic plane travels as one 32-bit unit.
    const Bytes smiley = {0x00, 0x01, 0xF6, 0x00};
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), smiley.begin(), smiley.end()), bytes.end());

    // The config reuses state.current, empty entry included, with both the interface and lock
    // flags set.
    ConfigRequest config;
    config.flags = kConfigHasInterfaces | kConfigHasLock;
    config.interfaces = state.current;
    config.lock = true;
    Body c;
    ASSERT_EQ(WriteConfigRequest(c.writer, config), SdkError::SUCCESS);
    const Bytes configBytes = c.bytes();
    ConfigRequest configBack;
    ASSERT_EQ(ReadConfigRequest(BodyReader(configBytes.data(), configBytes.size()), &configBack),
              SdkError::SUCCESS);
    EXPECT_EQ(configBack, config);
}

TEST(ManagerBody, ItemsThatDoNotFitFailWithMsgsize) {
    {
        Body b;
        // Each slot takes 2 bytes after the 2-byte count, so 725 slots make the 1452-byte body and
        // 726 would need 1454.
        EXPECT_EQ(b.writer.root(725), SdkError::SUCCESS);  // 2 + 1450 bytes: exactly the body
        EXPECT_EQ(b.writer.size(), kManagerBodyMax);
    }
    {
        Body b;
        EXPECT_EQ(b.writer.root(726), SdkError::MSGSIZE);
        // A failed root leaves nothing written.
        EXPECT_EQ(b.writer.size(), 0u);
    }
    // Sixteen interfaces with the longest names take about 4 KB.
    ManagerOptions options;
    for (int i = 0; i < 16; ++i)
        AddInterface(options, MakeInterface(std::u16string(63, u'a' + i), kMac));
    Body b;
    EXPECT_EQ(WriteOptions(b.writer, options), SdkError::MSGSIZE);
    // The write stops with MSGSIZE, and what it did write still stays inside the buffer.
    EXPECT_LE(b.writer.size(), kManagerBodyMax);
}

TEST(ManagerBody, WideStringsAreCutAndCleaned) {
    // 70 units on the wire: 63 are kept. Then a lone surrogate and a value past Unicode.
    Body b;
    ASSERT_EQ(b.writer.root(1), SdkError::SUCCESS);
    ASSERT_EQ(b.writer.wideString({0, 0}, std::u16string(70, u'x')), SdkError::SUCCESS);
    Bytes bytes = b.bytes();
    char16_t name[kInterfaceNameUnits];
    const BodyReader reader(bytes.data(), bytes.size());
    // root(1) takes 4 bytes, so the wide string begins at offset 4, already a multiple of 4; the
    // reader keeps at most 63 of its 70 units.
    ASSERT_EQ(reader.wideString(4, 63, name, kInterfaceNameUnits), SdkError::SUCCESS);
    EXPECT_EQ(std::u16string(name), std::u16string(63, u'x'));

    // Wide units are 4 bytes, high byte first: 0xD800 is a lone surrogate and 0x110000 lies past
    // the last code point, so each becomes U+FFFD before the 'k' and the zero terminator.
    const Bytes odd = {0, 0, 0xD8, 0x00, 0x00, 0x11, 0x00, 0x00, 0, 0, 0, 'k', 0, 0, 0, 0};
    const BodyReader oddReader(odd.data(), odd.size());
    ASSERT_EQ(oddReader.wideString(0, 63, name, kInterfaceNameUnits), SdkError::SUCCESS);
    EXPECT_EQ(std::u16string(name), u"\uFFFD\uFFFDk");
}

// One malformed case: set byte at of OneInterfaceOptions() to value or, when at lies past its 30
// bytes, resize the body to value bytes.
struct MalformedOptions {
    const char* what;
    std::size_t at;  // byte of OneInterfaceOptions() to change (or the new size, see below)
    std::uint8_t value;
    SdkError expected;
};

void PrintTo(const MalformedOptions& m, std::ostream* os) {
    *os << m.what;
}

class ManagerBodyMalformed : public ::testing::TestWithParam<MalformedOptions> {};

TEST_P(ManagerBodyMalformed, IsRefusedWithoutReadingOutside) {
    const MalformedOptions& m = GetParam();
    Bytes bytes = OneInterfaceOptions();
    // 100 exceeds the 30-byte body, so those cases use value as the new length; 28, for example,
    // cuts the last two bytes of the MAC that starts at 24.
    if (m.at < bytes.size()) {
        bytes[m.at] = m.value;
    } else {
        bytes.resize(m.value);
    }
    // Copy to an exact-size heap block so that an over-read shows under AddressSanitizer.
    std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
    ManagerOptions options;
    EXPECT_EQ(ReadOptions(BodyReader(exact.data(), exact.size()), &options), m.expected) << m.what;
    EXPECT_EQ(options.count, 0) << "a refused body leaves the record alone";
}

// Slot counts that are too small give INVALIDDATA, while bad offsets, alignment, counts and
// lengths give INVALIDPARAMETER. Byte 3 is the interface list offset, byte 4 the high byte of its
// count (0x7F01 here), byte 9 the item's slot count, byte 11 the name offset and byte 13 the MAC
// offset.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManagerBodyMalformed,
    ::testing::Values(
        MalformedOptions{"odd offset of the interface list", 3, 5, SdkError::INVALIDPARAMETER},
        MalformedOptions{"interface list past the body", 3, 30, SdkError::INVALIDPARAMETER},
        MalformedOptions{"interface count beyond the body", 4, 0x7F, SdkError::INVALIDPARAMETER},
        MalformedOptions{"item with one slot", 9, 1, SdkError::INVALIDDATA},
        MalformedOptions{"name not on a multiple of 4", 11, 14, SdkError::INVALIDPARAMETER},
        MalformedOptions{"name without terminator inside the body", 11, 24,
                         SdkError::INVALIDPARAMETER},
        MalformedOptions{"MAC running past the end", 13, 26, SdkError::INVALIDPARAMETER},
        MalformedOptions{"root without slots", 1, 0, SdkError::INVALIDDATA},
        MalformedOptions{"body of one byte", 100, 1, SdkError::INVALIDPARAMETER},
        MalformedOptions{"empty body", 100, 0, SdkError::INVALIDPARAMETER},
        MalformedOptions{"body cut inside the MAC", 100, 28, SdkError::INVALIDPARAMETER}));

TEST(ManagerBody, AtMostSixteenOptionsAndTwoSetInterfacesAreRead) {
    Body b;
    std::uint16_t list = 0;
    ASSERT_EQ(b.writer.root(1), SdkError::SUCCESS);
    // Seventeen two-slot items, each a one-letter name and a MAC; the reader keeps the first 16,
    // so the last one kept is 'a' + 15, 'p'.
    ASSERT_EQ(b.writer.list({0, 0}, 17, &list), SdkError::SUCCESS);
    for (std::uint16_t i = 0; i < 17; ++i) {
        std::uint16_t item = 0;
        ASSERT_EQ(b.writer.list({list, i}, 2, &item), SdkError::SUCCESS);
        ASSERT_EQ(b.writer.wideString({item, 0}, std::u16string(1, u'a' + i)), SdkError::SUCCESS);
        ASSERT_EQ(b.writer.bytes({item, 1}, kMac.data(), kMac.size()), SdkError::SUCCESS);
    }
    const Bytes bytes = b.bytes();
    ManagerOptions options;
    ASSERT_EQ(ReadOptions(BodyReader(bytes.data(), bytes.size()), &options), SdkError::SUCCESS);
    EXPECT_EQ(options.count, 16);
    EXPECT_EQ(InterfaceName(options.interfaces[15]), u"p");

    // An interface set of three: the third is not read (the body is the options' shape,
    // wrapped in a set list by pointing the root's slot at a one-slot list).
    Body s;
    std::uint16_t set = 0, interfaces = 0;
    // Five root slots: slot 0 gets the status value, slot 1 the device name and slot 2 the set
    // list, while slots 3 and 4 stay 0.
    ASSERT_EQ(s.writer.root(5), SdkError::SUCCESS);
    ASSERT_EQ(s.writer.string({0, 1}, "dev"), SdkError::SUCCESS);
    ASSERT_EQ(s.writer.list({0, 2}, 1, &set), SdkError::SUCCESS);
    ASSERT_EQ(s.writer.list({set, 0}, 3, &interfaces), SdkError::SUCCESS);
    for (std::uint16_t i = 0; i < 3; ++i) {
        std::uint16_t item = 0;
        ASSERT_EQ(s.writer.list({interfaces, i}, 2, &item), SdkError::SUCCESS);
        ASSERT_EQ(s.writer.wideString({item, 0}, std::u16string(1, u'x' + i)), SdkError::SUCCESS);
        ASSERT_EQ(s.writer.bytes({item, 1}, kMac.data(), kMac.size()), SdkError::SUCCESS);
    }
    s.writer.value({0, 0}, kSystemStatusReady);
    const Bytes stateBytes = s.bytes();
    ManagerState state;
    ASSERT_EQ(ReadState(BodyReader(stateBytes.data(), stateBytes.size()), &state),
              SdkError::SUCCESS);
    // The set holds three interfaces, but only two are read; the second is 'x' + 1, 'y'.
    EXPECT_EQ(state.current.count, 2);
    EXPECT_EQ(InterfaceName(state.current.interfaces[1]), u"y");
    EXPECT_EQ(state.processCount, 0) << "no process list: offset 0 means absent";
}

TEST(ManagerBody, StateWithTooFewRootSlotsIsInvalidData) {
    // A root of four slots, one fewer than the five the state above was written with, is refused
    // as INVALIDDATA instead of being read with defaults.
    const Bytes four = {0, 4, 0, 1, 0, 0, 0, 0, 0, 0};
    ManagerState state;
    EXPECT_EQ(ReadState(BodyReader(four.data(), four.size()), &state), SdkError::INVALIDDATA);
}

// One row: the expected text for a manager status, with "?" for unnamed ones, and the SDK error it
// maps to.
struct StatusRow {
    std::uint16_t status;
    const char* text;
    SdkError error;
};

void PrintTo(const StatusRow& r, std::ostream* os) {
    *os << "status " << r.status;
}

class ManagerStatusTable : public ::testing::TestWithParam<StatusRow> {};

TEST_P(ManagerStatusTable, TextAndError) {
    EXPECT_STREQ(ManagerStatusText(GetParam().status), GetParam().text);
    EXPECT_EQ(ManagerStatusError(GetParam().status), GetParam().error);
}

// The rows probe both edges of ranges that share an error, such as 16 and 22 giving VERSION while
// 23 gives SYSTEM, as well as values outside any range, such as 0xFFFF.
INSTANTIATE_TEST_SUITE_P(
    Rows, ManagerStatusTable,
    ::testing::Values(StatusRow{0, "Request", SdkError::SUCCESS},
                      StatusRow{1, "Response", SdkError::SUCCESS},
                      StatusRow{2, "Event", SdkError::SUCCESS}, StatusRow{3, "?", SdkError::SYSTEM},
                      StatusRow{16, "?", SdkError::VERSION}, StatusRow{20, "?", SdkError::VERSION},
                      StatusRow{22, "?", SdkError::VERSION}, StatusRow{23, "?", SdkError::SYSTEM},
                      StatusRow{32, "?", SdkError::MSGSIZE}, StatusRow{35, "?", SdkError::MSGSIZE},
                      StatusRow{48, "Opcode error", SdkError::INVALIDDATA},
                      StatusRow{49, "Unrecognised opcode", SdkError::INVALIDDATA},
                      StatusRow{50, "Unsupported opcode", SdkError::NOTSUPPORTED},
                      StatusRow{64, "?", SdkError::INVALIDDATA},
                      StatusRow{128, "Server error", SdkError::SYSTEM},
                      StatusRow{129, "Not connected", SdkError::NOTCONN},
                      StatusRow{130, "Too many clients", SdkError::NOBUFS},
                      StatusRow{256, "Invalid API", SdkError::INVALIDDATA},
                      StatusRow{257, "Invalid Data", SdkError::INVALIDDATA},
                      StatusRow{258, "Invalid State", SdkError::INVALIDSTATE},
                      StatusRow{259, "System error", SdkError::SYSTEM},
                      StatusRow{0xFFFF, "?", SdkError::SYSTEM}));

// Every single-byte change and every cut of real messages, through every reader.
TEST(ManagerMessageFuzz, MutatedMessagesNeverReadOutside) {
    // The seeds are a real options event, state event and connect message, each sealed with a
    // valid header.
    std::vector<Bytes> seeds;
    auto add = [&](std::uint16_t opcode, const std::function<SdkError(BodyWriter&)>& write) {
        ManagerDatagram m;
        BodyWriter w = m.body();
        ASSERT_EQ(write(w), SdkError::SUCCESS);
        ManagerHeader h;
        h.opcode = opcode;
        h.status = kStatusEvent;
        m.seal(h, w.size());
        seeds.emplace_back(m.bytes.begin(), m.bytes.begin() + m.size);
    };
    ManagerOptions options;
    AddInterface(options, MakeInterface(u"eth0", kMac));
    AddInterface(options, MakeInterface(u"wlan0", kMac));
    ManagerState state;
    state.status = kSystemStatusChanging;
    AddInterface(state.current, MakeInterface(u"eth0", kMac));
    AddInterface(state.pending, MakeInterface(u"wlan0", kMac));
    state.processCount = 1;
    SetFixedText(state.processes[0].name, "Reflasher");
    add(kManagerOpOptionsEvent, [&](BodyWriter& w) { return WriteOptions(w, options); });
    add(kManagerOpStateEvent, [&](BodyWriter& w) { return WriteState(w, state); });
    add(kManagerOpConnect, [&](BodyWriter& w) { return WriteConnectRequest(w, "Reflasher", 42); });

    // A fixed seed makes the fourth mutation value repeat on every run.
    std::mt19937 random(7);
    int accepted = 0;
    for (const Bytes& seed : seeds) {
        // Every unmutated seed must be accepted.
        EXPECT_GT(FuzzManagerMessage(seed.data(), seed.size()), 0);
        // Only body bytes change, so the header stays valid and each mutation reaches the body
        // readers.
        for (std::size_t i = kManagerHeaderSize; i < seed.size(); ++i) {
            for (std::uint8_t v : {std::uint8_t{0}, std::uint8_t{0xFF}, std::uint8_t{1},
                                   static_cast<std::uint8_t>(random())}) {
                Bytes m = seed;
                m[i] = v;
                accepted += FuzzManagerMessage(m.data(), m.size());
            }
        }
        for (std::size_t n = kManagerHeaderSize; n < seed.size(); ++n) {
            Bytes cut(seed.begin(), seed.begin() + n);
            // Each cut has its new length written into header bytes 2–3, high byte first, so it is
            // not refused for a length mismatch before its body is parsed.
            cut[2] = static_cast<std::uint8_t>(n >> 8);
            cut[3] = static_cast<std::uint8_t>(n);
            accepted += FuzzManagerMessage(cut.data(), cut.size());
        }
    }
    EXPECT_GT(accepted, 0);  // the mutations reach the readers rather than stopping at the header
}

}  // namespace
