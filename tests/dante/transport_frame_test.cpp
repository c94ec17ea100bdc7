/*
 * Pins the transport frame format: a big-endian 4-byte frame id, a 4-byte payload length, the
 * payload, and a big-endian CRC-32 over everything before it. The tests check the CRC against the
 * well-known check value and round-trip one frame. They also probe the payload limit, a buffer
 * shorter than the envelope, one damaged byte, and a frame whose declared length exceeds the bytes
 * it holds.
 */
#include "dante/transport/transport_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(TransportFrame, Crc32IsIeee8023) {
    const char* check = "123456789";
    // 0xCBF43926 is the standard CRC-32 check value for these nine digits, and empty input gives
    // 0.
    EXPECT_EQ(Crc32(reinterpret_cast<const std::uint8_t*>(check), 9), 0xCBF43926u);
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
}

TEST(TransportFrame, EncodesBigEndianHeadPayloadAndCrc) {
    const Bytes payload = {0x01, 0x09, 0x29, 0x91, 0x04};
    std::uint8_t out[64];
    // 8 head bytes, 5 payload bytes and 4 CRC bytes make 17.
    ASSERT_EQ(EncodeTransportFrame(0x01020304, payload.data(), payload.size(), out, sizeof out),
              17u);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{1, 2, 3, 4, 0, 0, 0, 5}));
    EXPECT_EQ(Bytes(out + 8, out + 13), payload);
    // The CRC covers the 13 head and payload bytes, not itself.
    const std::uint32_t crc = Crc32(out, 13);
    EXPECT_EQ(Bytes(out + 13, out + 17), (Bytes{std::uint8_t(crc >> 24), std::uint8_t(crc >> 16),
                                                std::uint8_t(crc >> 8), std::uint8_t(crc)}));

    TransportFrameView view;
    ASSERT_TRUE(DecodeTransportFrame(out, 17, &view));
    EXPECT_EQ(view.frameId, 0x01020304u);
    EXPECT_EQ(Bytes(view.payload, view.payload + view.payloadLength), payload);
}

TEST(TransportFrame, LimitsAndDamage) {
    std::vector<std::uint8_t> payload(kTransportFrameMaxPayload + 1, 0xAB);
    std::uint8_t out[kTransportFrameMaxBody];
    // The body limit less the 12-byte envelope is the largest payload, so one byte more makes the
    // encoder return 0.
    EXPECT_EQ(EncodeTransportFrame(0, payload.data(), payload.size(), out, sizeof out), 0u)
        << "1437 payload bytes do not fit the 1448-byte body";
    ASSERT_EQ(EncodeTransportFrame(0, payload.data(), kTransportFrameMaxPayload, out, sizeof out),
              kTransportFrameMaxBody);

    TransportFrameView view;
    EXPECT_FALSE(DecodeTransportFrame(out, 11, &view)) << "shorter than the envelope";
    // Byte 20 lies in the payload, so flipping one bit there leaves the length intact and only the
    // CRC check can reject the frame.
    out[20] ^= 1;
    EXPECT_FALSE(DecodeTransportFrame(out, kTransportFrameMaxBody, &view)) << "bad CRC";

    // A frame that declares more payload than it holds is read only as far as it goes.
    std::uint8_t lying[16] = {0, 0, 0, 0, 0, 0, 0x10, 0x00, 0xAA, 0xBB, 0xCC, 0xDD};
    const std::uint32_t crc = Crc32(lying, 12);
    lying[12] = std::uint8_t(crc >> 24), lying[13] = std::uint8_t(crc >> 16);
    lying[14] = std::uint8_t(crc >> 8), lying[15] = std::uint8_t(crc);
    // Bytes 4-7 declare 0x1000 = 4096 payload bytes, but only 4 sit between the head and the CRC.
    // The decoder finds the CRC in the last four bytes and keeps just those 4 payload bytes.
    ASSERT_TRUE(DecodeTransportFrame(lying, sizeof lying, &view));
    EXPECT_EQ(view.payloadLength, 4u);
}

}  // namespace
