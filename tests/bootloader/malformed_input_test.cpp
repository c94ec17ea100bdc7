// Hostile and broken input from the transport: the exchange must end, take only a well-formed
// matching answer, and stay inside its buffers (this suite runs under the sanitizers too).
#include <gtest/gtest.h>

#include <random>

#include "bootloader/session/bootloader_session.h"
#include "scripted_transport.h"

// Defined in fuzz_session.cpp. It traps when an accepted answer has a length outside the buffer or
// the wrong command byte, and otherwise returns 0.
int FuzzBootloaderSession(const std::uint8_t* data, std::size_t size);

namespace {

struct Malformed {
    const char* name;
    std::vector<Bytes> messages;  // delivered one per receive after the first send
    bool accepted;
    // In every accepted row this is two less than the framed body: 6 bytes give 4, 5 give 3, and
    // 2043 give 2041.
    std::uint16_t responseLength;
};

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Repeat(std::size_t count, Bytes pattern) {
    Bytes all;
    for (std::size_t i = 0; i < count; ++i) all.insert(all.end(), pattern.begin(), pattern.end());
    return all;
}

std::vector<Bytes> OneBytePerMessage(const Bytes& frame) {
    std::vector<Bytes> messages;
    for (const auto byte : frame) messages.push_back({byte});
    return messages;
}

// A frame longer than one receive can take, delivered in two messages.
std::vector<Bytes> InTwo(const Bytes& frame) {
    // Cut at 1000 bytes.
    return {Bytes(frame.begin(), frame.begin() + 1000), Bytes(frame.begin() + 1000, frame.end())};
}

Bytes WithoutEnd(Bytes frame) {
    frame.pop_back();
    return frame;
}

// A well-formed sequenced answer. WithoutEnd strips its closing 0x04, which TruncatedThenCompleted
// then delivers on its own.
const Bytes kGood = Framed({0x82, 0, 0, 0, 1, 0x01});

class MalformedInput : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedInput, NeitherCrashesNorTakesWhatIsNotAnAnswer) {
    const Malformed& m = GetParam();
    FakeClock clock;
    ScriptedTransport::Record record;
    BootloaderSession session(clock);
    session.attachTransport(std::make_unique<ScriptedTransport>(record, clock));
    // Leaves sequence 0; the sequenced erase below then carries 1.
    session.exchange(ReadBootInfo, nullptr, 0, 1, 1);
    // Only the second send, the sequenced erase, receives the row's messages; any other send
    // receives none.
    record.onSend = [&](std::size_t index, const Bytes&) {
        return index == 1 ? m.messages : std::vector<Bytes>{};
    };
    EXPECT_EQ(session.exchange(Sequenced(EraseApplication), nullptr, 0, 2, 5000), m.accepted);
    if (m.accepted) {
        EXPECT_EQ(session.responseLength(), m.responseLength);
    }
    // This is checked whether or not the answer was accepted: a refused exchange must not leave a
    // length past the buffer either.
    EXPECT_LE(session.responseLength(), kFrameBufferBytes);
}

// OneTooLongForTheDecoder carries 2044 body bytes plus the CRC, 2046 decoded, which the decoder
// drops. LongestAnswerTaken has one body byte fewer and arrives in two messages. OverlongThenGood
// shows that a dropped overlong frame does not stop kGood from being taken afterwards.
INSTANTIATE_TEST_SUITE_P(
    Inputs, MalformedInput,
    testing::Values(
        Malformed{"Empty", {{}}, false, 0},
        Malformed{"LoneMarkers", {{0x01}, {0x04}, {0x10}, {0x10, 0x04}}, false, 0},
        Malformed{"EscapesOnly", {Bytes(2038, 0x10)}, false, 0},
        Malformed{"EndsOnly", {Bytes(2038, 0x04)}, false, 0},
        Malformed{"TruncatedFrame", {WithoutEnd(kGood)}, false, 0},
        Malformed{"TruncatedThenCompleted", {WithoutEnd(kGood), {0x04}}, true, 4},
        Malformed{"SplitIntoSingleBytes", OneBytePerMessage(kGood), true, 4},
        Malformed{"StartWithoutEndFillingEveryDelivery",
                  {Cat({{0x01}, Bytes(2037, 0x55)}), Bytes(2038, 0x55), Bytes(2038, 0x55)},
                  false,
                  0},
        Malformed{"StuffedToTheLimit",
                  {Cat({{0x01, 0x82}, Repeat(1018, {0x10, 0x01}), {0x04}})},
                  false,
                  0},
        Malformed{"OverlongThenGood",
                  {Cat({{0x01}, Bytes(2037, 0x77)}), Bytes(100, 0x77), kGood},
                  true,
                  4},
        Malformed{"LongestAnswerTaken", InTwo(Framed(Cat({{0x82, 0, 0, 0, 1}, Bytes(2038, 0x31)}))),
                  true, 2041},
        Malformed{"OneTooLongForTheDecoder",
                  {Framed(Cat({{0x82, 0, 0, 0, 1}, Bytes(2039, 0x31)}))},
                  false,
                  0},
        Malformed{"MessageLongerThanOneReceive", {Cat({Bytes(3000, 0x55), kGood})}, false, 0},
        Malformed{"HeaderOnlySequencedAnswer", {Framed({0x82, 0, 0, 0, 1})}, true, 3},
        Malformed{"SequencedAnswerCutShort", {Framed({0x82, 0, 0})}, false, 0},
        Malformed{"CrcOfTheEscapedBytes",
                  {{0x01, 0x82, 0, 0, 0, 0x10, 0x01, 0x01, 0x10, 0x04}},
                  false,
                  0}),
    [](const testing::TestParamInfo<Malformed>& row) { return std::string(row.param.name); });

// Random and biased-random deliveries, in the sanitizer build as well.
TEST(FuzzBootloaderSession, SurvivesRandomDeliveries) {
    // A fixed seed makes every run replay the same 400 inputs, each under 6000 bytes.
    std::mt19937 random(20261212);
    // Even-numbered runs draw only from this alphabet, so marker bytes and frame-like runs turn up
    // far more often than in uniform noise.
    const std::uint8_t alphabet[] = {0x01, 0x04, 0x10, 0x89, 0x09, 0x00, 0x00, 0x01, 0xFF, 0x55};
    for (int run = 0; run < 400; ++run) {
        Bytes input(random() % 6000);
        const bool biased = run % 2 == 0;
        for (auto& byte : input) {
            byte =
                biased ? alphabet[random() % sizeof alphabet] : static_cast<std::uint8_t>(random());
        }
        FuzzBootloaderSession(input.data(), input.size());
    }
    // A valid sequenced answer hidden in noise is still found.
    Bytes input = Cat({{0x01}, Bytes(50, 0x42), Framed({0x89, 0, 0, 0, 1, 1, 2, 3, 4})});
    // The leading 0x01 is odd, so FuzzBootloaderSession sends the sequenced command and delivers
    // only what follows. The framed answer must then be found after the fifty noise bytes without
    // a trap.
    EXPECT_EQ(FuzzBootloaderSession(input.data(), input.size()), 0);
}

}  // namespace
