// The link's 12-byte frame head: what goes on the wire and which heads the reader refuses.
#include "domains/tls/tls_frame.h"

#include <gtest/gtest.h>

namespace {

TEST(TlsFrame, EncodesHeaderBigEndianWithPayloadBehind) {
    // A 12-byte head alone: type 6 fills bytes 4 to 7 and the zero length bytes 8 to 11, each most
    // significant byte first.
    const std::vector<std::uint8_t> keepalive = EncodeTlsFrame(kTlsSyncClient, 6, nullptr, 0);
    EXPECT_EQ(keepalive,
              (std::vector<std::uint8_t>{0xB9, 0x1A, 0x37, 0x26, 0, 0, 0, 6, 0, 0, 0, 0}));

    const std::uint8_t zeros[4] = {};
    const std::vector<std::uint8_t> opening = EncodeTlsFrame(kTlsSyncClient, 5, zeros, 4);
    ASSERT_EQ(opening.size(), 16u);
    // Big-endian puts the length 4 in the head's last byte, index 11; the four payload bytes
    // follow it.
    EXPECT_EQ(opening[11], 4);
    TlsFrameHeader h;
    ASSERT_TRUE(DecodeTlsFrameHeader(opening.data(), opening.size(), &h));
    EXPECT_EQ(h.sync, kTlsSyncClient);
    EXPECT_EQ(h.type, 5u);
    EXPECT_EQ(h.length, 4u);
    // One byte short of a head is refused.
    EXPECT_FALSE(DecodeTlsFrameHeader(opening.data(), 11, &h));
}

TEST(TlsFrame, ReaderTakesOnlyServerSyncAndBoundedLengths) {
    struct Case {
        std::uint32_t sync, length;
        TlsFrameCheck expected;
    } cases[] = {
        {kTlsSyncServer, 0, TlsFrameCheck::Ok},
        {kTlsSyncServer, kTlsLinkMaxPayload, TlsFrameCheck::Ok},
        {kTlsSyncServer, kTlsLinkMaxPayload + 1, TlsFrameCheck::TooLarge},
        {kTlsSyncServer, 0xFFFFFFFFu, TlsFrameCheck::TooLarge},
        {kTlsSyncClient, 0, TlsFrameCheck::BadSync},  // our own sync word coming back
        {0, 0, TlsFrameCheck::BadSync},
    };
    // The sync word must equal the one passed in and the length may be at most kTlsLinkMaxPayload,
    // inclusive; the type, 3 here, plays no part in these cases.
    for (const Case& c : cases) {
        TlsFrameHeader h{c.sync, 3, c.length};
        EXPECT_EQ(CheckTlsFrameHeader(h, kTlsSyncServer), c.expected)
            << std::hex << c.sync << " " << c.length;
    }
}

}  // namespace
