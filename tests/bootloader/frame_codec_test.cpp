// CRC-16, frame encoding and the incremental decoder, on their own.
#include <gtest/gtest.h>

#include <string>

#include "scripted_transport.h"

namespace {

// The checks are the CRC-16/XMODEM check value for "123456789" (0x31C3), the bare polynomial for a
// single 0x01 byte, and zero for empty input.
TEST(FrameCrc, IsXmodem) {
    const std::string check = "123456789";
    EXPECT_EQ(FrameCrc(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0x31C3);
    const std::uint8_t one = 0x01;
    EXPECT_EQ(FrameCrc(&one, 1), 0x1021);
    EXPECT_EQ(FrameCrc(nullptr, 0), 0x0000);
    // Every nibble value reaches the table; each single byte i << 4 gives entry i shifted once
    // more through the table, so compare with a bitwise reference over all 256 bytes.
    for (int b = 0; b < 256; ++b) {
        // Bitwise reference, most significant bit first. The byte enters the high half and is
        // shifted eight times, XORing 0x1021 whenever a set top bit falls out; the starting value
        // is zero.
        std::uint16_t reference = static_cast<std::uint16_t>(b << 8);
        for (int bit = 0; bit < 8; ++bit) {
            reference = static_cast<std::uint16_t>(reference & 0x8000 ? (reference << 1) ^ 0x1021
                                                                      : reference << 1);
        }
        const std::uint8_t byte = static_cast<std::uint8_t>(b);
        EXPECT_EQ(FrameCrc(&byte, 1), reference) << b;
    }
}

// The expected output shows the scheme. 0x01 opens the frame, 0x04 closes it, and each body byte
// equal to 0x01, 0x04 or 0x10 goes out as 0x10 followed by itself, so five body bytes become ten.
TEST(EncodeFrame, StuffsTheThreeMarkerValuesAndRefusesWhatDoesNotFit) {
    const Bytes body = {0x01, 0x04, 0x10, 0x11, 0x00};
    std::uint8_t out[16];
    const std::size_t n = EncodeFrame(body.data(), body.size(), out, sizeof out);
    EXPECT_EQ(Bytes(out, out + n),
              (Bytes{0x01, 0x10, 0x01, 0x10, 0x04, 0x10, 0x10, 0x11, 0x00, 0x04}));
    // One byte short of the whole frame: nothing is produced, nothing written past the buffer.
    std::uint8_t tight[10] = {};
    // tight[9] is a sentinel just past the nine usable bytes, and it must still hold 0xEE
    // afterwards.
    tight[9] = 0xEE;
    EXPECT_EQ(EncodeFrame(body.data(), body.size(), tight, 9), 0u);
    EXPECT_EQ(tight[9], 0xEE);
    // Exactly ten bytes of room is enough for the whole frame.
    EXPECT_EQ(EncodeFrame(body.data(), body.size(), out, 10), 10u);
}

// Deliveries are fed in order to one decoder. The case also says whether a frame must be complete
// after them and which decoded bytes are expected.
struct DecodeCase {
    const char* name;
    std::vector<Bytes> deliveries;
    bool complete;
    Bytes decoded;  // with its CRC, when complete
};

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Drops the first `from` bytes, to cut a framed message partway through.
Bytes Tail(const Bytes& bytes, std::size_t from) {
    return Bytes(bytes.begin() + from, bytes.end());
}

// Appends the CRC low byte first, the order in which these decoded frames carry it.
Bytes WithCrc(Bytes body) {
    const std::uint16_t crc = FrameCrc(body.data(), body.size());
    body.push_back(static_cast<std::uint8_t>(crc));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    return body;
}

class FrameDecoderCases : public testing::TestWithParam<DecodeCase> {};

TEST_P(FrameDecoderCases, Decodes) {
    const DecodeCase& c = GetParam();
    FrameDecoder decoder;
    for (const auto& delivery : c.deliveries)
        decoder.feedReceived(delivery.data(), delivery.size());
    // rxFrame holds the decoded body followed by its two CRC bytes.
    ASSERT_EQ(decoder.frameComplete != 0, c.complete);
    if (c.complete) {
        EXPECT_EQ(Bytes(decoder.rxFrame, decoder.rxFrame + decoder.rxLength), c.decoded);
    }
}

const Bytes kAnswer = WithCrc({0x09, 0x01, 0x00, 0x02, 0x00});
// This body holds the marker values 0x04 and 0x10, so its framed form needs escaping.
const Bytes kAnswerWithMarkers = WithCrc({0x09, 0x01, 0x04, 0x10, 0x00});

// The bad-CRC frames differ from NoStartByteStillDecodes only in the last CRC byte (0x92 instead
// of 0x91). In the split case Framed() begins 0x01, 0x09, 0x10, so the first delivery ends between
// an escape and the byte it escapes, and the decoder must carry that state across calls.
// EndWithTooFewBytes ends frames of one byte, zero bytes and no bytes, none of them long enough to
// hold a CRC.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameDecoderCases,
    testing::Values(
        DecodeCase{"Plain", {Framed({0x09, 0x01, 0x00, 0x02, 0x00})}, true, kAnswer},
        DecodeCase{"EscapedMarkersAreData",
                   {Framed({0x09, 0x01, 0x04, 0x10, 0x00})},
                   true,
                   kAnswerWithMarkers},
        DecodeCase{"UnescapedStartRestarts",
                   {Join({{0x01, 0x33, 0x44, 0x55}, Framed({0x09, 0x01, 0x00, 0x02, 0x00})})},
                   true,
                   kAnswer},
        DecodeCase{"BadCrcDroppedThenNextFrameTaken",
                   {Join({{0x01, 0x09, 0x29, 0x92, 0x04}, Framed({0x09, 0x01, 0x00, 0x02, 0x00})})},
                   true,
                   kAnswer},
        DecodeCase{"BadCrcAlone", {{0x01, 0x09, 0x29, 0x92, 0x04}}, false, {}},
        DecodeCase{"EndWithTooFewBytes", {{0x01, 0x09, 0x04}, {0x01, 0x04}, {0x04}}, false, {}},
        DecodeCase{"SplitAcrossDeliveriesWithEscapeAtTheCut",
                   {{0x01, 0x09, 0x10}, Tail(Framed({0x09, 0x01, 0x04, 0x10, 0x00}), 3)},
                   true,
                   kAnswerWithMarkers},
        DecodeCase{"BytesAfterTheEndAreDiscarded",
                   {Join({Framed({0x09, 0x01, 0x00, 0x02, 0x00}), {0x77, 0x88}})},
                   true,
                   kAnswer},
        DecodeCase{"OverlongFrameDroppedThenResynchronised",
                   {Join({{0x01}, Bytes(3000, 0x55), Framed({0x09, 0x01, 0x00, 0x02, 0x00})})},
                   true,
                   kAnswer},
        DecodeCase{
            "NoStartByteStillDecodes", {{0x09, 0x29, 0x91, 0x04}}, true, {0x09, 0x29, 0x91}}),
    [](const testing::TestParamInfo<DecodeCase>& row) { return std::string(row.param.name); });

// A frame that reaches the 2046-byte limit is dropped even when its end byte follows at once.
TEST(FrameDecoder, HoldsAtMost2046Bytes) {
    FrameDecoder decoder;
    // 2043 body bytes plus the two CRC bytes decode to 2045, one under the limit. Framed() adds
    // the CRC itself, so only the body is passed to it.
    Bytes body(2043, 0x55);
    body = WithCrc(body);  // 2045 bytes: fits
    const Bytes fits = Framed(Bytes(body.begin(), body.end() - 2));
    decoder.feedReceived(fits.data(), fits.size());
    EXPECT_TRUE(decoder.frameComplete);
    EXPECT_EQ(decoder.rxLength, 2045);

    FrameDecoder full;
    // 2044 body bytes plus the CRC make 2046 decoded bytes, the shortest length that is dropped.
    const Bytes tooLong = Framed(Bytes(2044, 0x55));  // 2046 decoded bytes
    full.feedReceived(tooLong.data(), tooLong.size());
    EXPECT_FALSE(full.frameComplete);
    // After the drop, rxLength stays below kMaxDecodedBytes.
    EXPECT_LT(full.rxLength, FrameDecoder::kMaxDecodedBytes);
}

}  // namespace
