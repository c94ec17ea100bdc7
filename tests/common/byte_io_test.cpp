/*
 * Checks ByteReader and ByteWriter against hand-worked byte patterns. Offset reads leave the
 * cursor where it is, cursor reads advance it, and writes go out in either byte order. Every
 * access out of range must give zero or write nothing, and it must clear ok() until a rollback to
 * an earlier mark restores it. Bounds are also probed with offsets near the top of size_t, where
 * adding the width to the offset wraps around. The last test writes a record and reads it back
 * through a reader built over written().
 */
#include "common/byte_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
// Offsets taken from this sit where offset + width overflows, so a bounds check that adds before
// it compares would wrongly pass them.
constexpr std::size_t kFar = std::numeric_limits<std::size_t>::max();

// The five bytes make each byte order visible: at offset 1, little-endian 16-bit gives 0x5634 and
// big-endian gives 0x3456.
const Bytes kSample = {0x12, 0x34, 0x56, 0x78, 0x9A};

// Each value read both at an offset and through the cursor after skipping to that offset.
struct ValueCase {
    const char* what;
    std::size_t offset;
    // Reads at the given offset; pos() must stay 0 afterwards.
    std::function<std::uint32_t(ByteReader&, std::size_t)> atOffset;
    // Reads at the cursor, which the test has first skipped to the case's offset.
    std::function<std::uint32_t(ByteReader&)> atCursor;
    std::uint32_t expected;
    // Bytes the value takes: the cursor must end at offset + width, and the short buffers are cut
    // to offset + width - 1.
    std::size_t width;
};

TEST(ByteReader, ReadsEveryWidthInEitherOrderByOffsetAndCursor) {
    // le32 at offset 1 takes bytes 34 56 78 9A, least significant first, for 0x9A785634; be32
    // takes the same bytes the other way round for 0x3456789A.
    const std::vector<ValueCase> cases = {
        {"u8", 4, [](ByteReader& r, std::size_t o) { return r.u8(o); },
         [](ByteReader& r) { return r.readU8(); }, 0x9A, 1},
        {"le16", 1, [](ByteReader& r, std::size_t o) { return r.le16(o); },
         [](ByteReader& r) { return r.readLe16(); }, 0x5634, 2},
        {"be16", 1, [](ByteReader& r, std::size_t o) { return r.be16(o); },
         [](ByteReader& r) { return r.readBe16(); }, 0x3456, 2},
        {"le32", 1, [](ByteReader& r, std::size_t o) { return r.le32(o); },
         [](ByteReader& r) { return r.readLe32(); }, 0x9A785634, 4},
        {"be32", 1, [](ByteReader& r, std::size_t o) { return r.be32(o); },
         [](ByteReader& r) { return r.readBe32(); }, 0x3456789A, 4},
        {"u16 little", 0, [](ByteReader& r, std::size_t o) { return r.u16(o, ByteOrder::Little); },
         [](ByteReader& r) { return r.readU16(ByteOrder::Little); }, 0x3412, 2},
        {"u32 big", 0, [](ByteReader& r, std::size_t o) { return r.u32(o, ByteOrder::Big); },
         [](ByteReader& r) { return r.readU32(ByteOrder::Big); }, 0x12345678, 4},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.what);
        ByteReader fixed(kSample.data(), kSample.size());
        EXPECT_EQ(c.atOffset(fixed, c.offset), c.expected);
        EXPECT_TRUE(fixed.ok());
        EXPECT_EQ(fixed.pos(), 0u) << "an offset read leaves the cursor alone";

        ByteReader cursor(kSample);
        cursor.skip(c.offset);
        EXPECT_EQ(c.atCursor(cursor), c.expected);
        EXPECT_TRUE(cursor.ok());
        EXPECT_EQ(cursor.pos(), c.offset + c.width);

        // One byte short of the value: zero, failed, cursor unmoved, and the failure stays.
        ByteReader shortOne(kSample.data(), c.offset + c.width - 1);
        // For le16 at offset 1 the buffer is two bytes long, so byte 2 is missing: the read
        // returns 0 and ok() turns false.
        EXPECT_EQ(c.atOffset(shortOne, c.offset), 0u);
        EXPECT_FALSE(shortOne.ok());
        ByteReader shortCursor(kSample.data(), c.offset + c.width - 1);
        shortCursor.skip(c.offset);
        EXPECT_EQ(c.atCursor(shortCursor), 0u);
        EXPECT_FALSE(shortCursor.ok());
        // A failed cursor read does not advance, so pos stays at the offset that was skipped to.
        EXPECT_EQ(shortCursor.pos(), c.offset);
        // Offset 0 lies inside the short buffer, so the first sample byte still comes back, yet
        // ok() does not recover.
        EXPECT_EQ(shortCursor.u8(0), kSample[0]) << "later reads still work";
        EXPECT_FALSE(shortCursor.ok()) << "but the failure is sticky";

        // Offsets near the top of size_t must not wrap around into the buffer.
        ByteReader far(kSample);
        // For width 4 the offset is kFar - 3; adding the width wraps to 0, which a check based on
        // the sum would take as inside the five bytes.
        EXPECT_EQ(c.atOffset(far, kFar - c.width + 1), 0u);
        EXPECT_FALSE(far.ok());
    }
}

TEST(ByteIo, SixtyFourBitValuesInEitherOrder) {
    const Bytes wide = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    ByteReader r(wide);
    // be64 at offset 1 takes bytes 01 to 08 in order and le64 takes them reversed. be64(2) would
    // need bytes 2 to 9, and only 2 to 8 exist.
    EXPECT_EQ(r.be64(1), 0x0102030405060708u);
    EXPECT_EQ(r.le64(1), 0x0807060504030201u);
    r.skip(1);
    EXPECT_EQ(r.readBe64(), 0x0102030405060708u);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.be64(2), 0u) << "one byte short";
    EXPECT_FALSE(r.ok());

    std::uint8_t buffer[16];
    // Sixteen bytes hold exactly two 64-bit values, so the third put has no room and fails.
    ByteWriter w(buffer, sizeof buffer);
    w.putBe64(0x0102030405060708u);
    w.putLe64(0x0102030405060708u);
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(Bytes(buffer, buffer + 16), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5, 4, 3, 2, 1}));
    w.putU64(0, ByteOrder::Big);
    EXPECT_FALSE(w.ok());
}

TEST(ByteReader, SpansSlicesAndSkipsStayInside) {
    ByteReader r(kSample);
    // span(1, 3) covers sample bytes 1 to 3, so its first element is 0x34.
    std::span<const std::uint8_t> middle = r.span(1, 3);
    ASSERT_EQ(middle.size(), 3u);
    EXPECT_EQ(middle[0], 0x34);
    // sub(2, 3) covers 56 78 9A. Its offset 0 is sample byte 2, and its offset 3 lies past the
    // three-byte slice.
    ByteReader inner = r.sub(2, 3);
    EXPECT_EQ(inner.be16(0), 0x5678);
    EXPECT_EQ(inner.u8(3), 0) << "a slice ends where it was cut";
    EXPECT_FALSE(inner.ok());
    EXPECT_TRUE(r.ok()) << "the slice's failure is its own";

    // span(5, 0) starts exactly at the size and takes nothing, which counts as inside. span(3, 3)
    // would run to byte 6 and fails the parent reader.
    EXPECT_TRUE(r.span(5, 0).empty());
    EXPECT_TRUE(r.ok()) << "an empty span at the end is inside";
    EXPECT_TRUE(r.span(3, 3).empty());
    EXPECT_FALSE(r.ok());

    ByteReader outside(kSample);
    // sub(4, 2) would need bytes 4 and 5. It yields an empty reader that has failed, and the
    // parent is marked failed too.
    ByteReader none = outside.sub(4, 2);
    EXPECT_FALSE(none.ok());
    EXPECT_EQ(none.size(), 0u);
    EXPECT_FALSE(outside.ok());

    ByteReader cursor(kSample);
    // skip(6) goes past the five bytes: it fails and leaves pos at 0. seek(kFar) likewise leaves
    // the cursor unmoved.
    cursor.skip(6);
    EXPECT_FALSE(cursor.ok());
    EXPECT_EQ(cursor.pos(), 0u);
    cursor.seek(kFar);
    EXPECT_EQ(cursor.pos(), 0u);
    Bytes copy(2, 0xEE);
    ByteReader copier(kSample);
    copier.seek(4);
    // From position 4 only one byte remains, so the two-byte copy fails as a whole. The
    // destination is zeroed, not left at 0xEE, and pos stays 4.
    copier.readBytes(copy.data(), 2);
    EXPECT_EQ(copy, (Bytes{0, 0})) << "a short copy leaves zeros, not stale bytes";
    EXPECT_EQ(copier.pos(), 4u);
}

TEST(ByteReader, RollbackRestoresCursorAndFailure) {
    ByteReader r(kSample.data(), 4);
    r.readU8();
    // The mark records pos 1 and a good state. readBe32 then needs four bytes where three remain,
    // and rollback restores both the position and ok().
    const ByteReader::Mark before = r.mark();
    r.readBe32();
    EXPECT_FALSE(r.ok()) << "only three bytes were left";
    r.rollback(before);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.pos(), 1u);
    // The same bytes read as be16 give 0x3456, leaving one byte of the four.
    EXPECT_EQ(r.readBe16(), 0x3456) << "the other reading of the same bytes";
    EXPECT_EQ(r.remaining(), 1u);
}

TEST(ByteReader, TextsNeedTheirTerminatorInside) {
    const Bytes bytes = {'a', 'b', 0, 'c', 'd', 'e', 0, 'f', 'g'};
    ByteReader r(bytes);
    // Each read consumes its NUL: "ab" moves the cursor to 3 and "cde" moves it to 7. "fg" has no
    // NUL before the end, so the read gives empty, fails and leaves pos at 7.
    EXPECT_EQ(r.readCString(), "ab");
    EXPECT_EQ(r.readCString(), "cde");
    EXPECT_EQ(r.pos(), 7u);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.readCString(), "") << "\"fg\" has no terminator";
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.pos(), 7u);

    ByteReader offsets(bytes);
    EXPECT_EQ(offsets.cstring(3), "cde");
    // Offset 9 is the end of the buffer, where no terminator can follow.
    EXPECT_EQ(offsets.cstring(9), "");
    EXPECT_FALSE(offsets.ok());

    struct FieldCase {
        std::size_t offset, field;
        bool named;
        std::string name, text;
    };
    // Each row is a fixed field of `field` bytes at `offset`. name() succeeds only if a NUL lies
    // within the field, so 3/4 holds "cde\0" and 3/3 does not. text() keeps at most field - 1
    // bytes ("cd", "f") and gives empty when the field runs past the nine bytes (7/3).
    const FieldCase fields[] = {
        {0, 3, true, "ab", "ab"}, {3, 4, true, "cde", "cde"}, {3, 3, false, "", "cd"},
        {7, 2, false, "", "f"},   {7, 3, false, "", ""},
    };
    for (const FieldCase& c : fields) {
        // Offset and field packed into one traced number, e.g. 304 for offset 3 and field 4.
        SCOPED_TRACE(c.offset * 100 + c.field);
        char out[16];
        ByteReader f(bytes);
        EXPECT_EQ(f.name(c.offset, c.field, out), c.named);
        EXPECT_EQ(std::string(out), c.name);
        f.text(c.offset, c.field, out);
        EXPECT_EQ(std::string(out), c.text);
        ByteReader cursor(bytes);
        cursor.seek(c.offset);
        cursor.readName(c.field, out);
        // readName moves the cursor by the whole field whenever the field fits in the buffer, even
        // if no name is found there (3/3 ends at 6). Otherwise the cursor stays put.
        EXPECT_EQ(cursor.pos(), c.offset + c.field <= bytes.size() ? c.offset + c.field : c.offset);
    }

    // A length byte is followed by that many bytes: 3 gives "xyz". The next length, 9, exceeds the
    // one byte left, so readString gives empty and fails.
    const Bytes counted = {3, 'x', 'y', 'z', 9, 'q'};
    ByteReader lengths(counted);
    EXPECT_EQ(lengths.readString(lengths.readU8()), "xyz");
    EXPECT_EQ(lengths.readString(lengths.readU8()), "");
    EXPECT_FALSE(lengths.ok());
}

TEST(ByteWriter, WritesARecordInEitherOrderAndFillsInItsLength) {
    std::uint8_t buffer[32];
    // Bytes: A5, 2-byte length, 2, 4, 4, "hi\0", 77 make 17. pad(4) adds three zeros to reach 20,
    // putName(4) keeps "too" plus NUL, and "ok" is written without a NUL, so the total is 26.
    // setBe16 then writes 0x001A into the slot at offset 1.
    ByteWriter w(buffer, sizeof buffer);
    w.putU8(0xA5);
    w.putBe16(0);  // length, filled in below
    w.putLe16(0x1234);
    w.putBe32(0x01020304);
    w.putU32(0x0A0B0C0D, ByteOrder::Little);
    w.putCString("hi");
    w.putU8(0x77);
    w.pad(4);
    w.putName(4, "toolong");
    w.putString("ok");
    w.setBe16(1, static_cast<std::uint16_t>(w.size()));
    ASSERT_TRUE(w.ok());
    const Bytes expected = {0xA5, 0x00, 0x1A, 0x34, 0x12, 0x01, 0x02, 0x03, 0x04,
                            0x0D, 0x0C, 0x0B, 0x0A, 'h',  'i',  0,    0x77, 0,
                            0,    0,    't',  'o',  'o',  0,    'o',  'k'};
    EXPECT_EQ(Bytes(w.written().begin(), w.written().end()), expected);
}

TEST(ByteWriter, AWriteThatDoesNotFitWritesNothingAndFailsForGood) {
    struct Case {
        const char* what;
        std::function<void(ByteWriter&)> write;
    };
    // Each write is tried on a writer whose capacity of 3 is full, over a five-byte array. The
    // bytes past capacity must keep 0xEE, the size stays 3, and the failure holds until a rollback
    // to a mark with ok set.
    const Case cases[] = {
        {"u8", [](ByteWriter& w) { w.putU8(1); }},
        {"be16", [](ByteWriter& w) { w.putBe16(1); }},
        {"le32", [](ByteWriter& w) { w.putLe32(1); }},
        {"bytes", [](ByteWriter& w) { w.putBytes("abcd", 4); }},
        {"cstring", [](ByteWriter& w) { w.putCString("abc"); }},
        {"name", [](ByteWriter& w) { w.putName(4, "a"); }},
        {"zeros", [](ByteWriter& w) { w.putZeros(2); }},
        {"reserve", [](ByteWriter& w) { EXPECT_EQ(w.reserve(kFar - 1), nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint8_t buffer[5] = {0, 0, 0, 0xEE, 0xEE};
        ByteWriter w(buffer, 3);
        w.putU8(7);
        w.putU8(8);
        w.putU8(9);  // full
        c.write(w);
        EXPECT_FALSE(w.ok());
        EXPECT_EQ(w.size(), 3u);
        EXPECT_EQ(buffer[3], 0xEE) << "nothing written past the capacity";
        w.rollback(ByteWriter::Mark{3, true});
        EXPECT_TRUE(w.ok());
    }

    std::uint8_t buffer[8] = {};
    ByteWriter w(buffer, sizeof buffer);
    w.putU8(1);
    // The mark is taken after one byte. 1 + 4 = 5 fits in 8 but 5 + 4 = 9 does not, so the writer
    // stops at 5 and refuses the later byte too; rolling back gives size 1 and clears the failure.
    const ByteWriter::Mark mark = w.mark();
    w.putBe32(2);
    w.putBe32(3);  // does not fit: fails, and so does everything after
    w.putU8(4);
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(w.size(), 5u);
    w.rollback(mark);
    EXPECT_EQ(w.size(), 1u);
    EXPECT_TRUE(w.ok());

    ByteWriter patch(buffer, sizeof buffer);
    patch.putU8(0);
    // setBe16 at 0 needs bytes 0 and 1, but only one byte has been written.
    patch.setBe16(0, 1);
    EXPECT_FALSE(patch.ok()) << "a fill-in must lie inside what was written";
    ByteWriter far(buffer, sizeof buffer);
    far.putZeros(4);
    // An offset of kFar wraps when the four-byte width is added.
    far.setLe32(kFar, 1);
    EXPECT_FALSE(far.ok());
}

TEST(ByteIo, WhatTheWriterWritesTheReaderReadsBack) {
    std::uint8_t buffer[64];
    ByteWriter w(buffer, sizeof buffer);
    w.putLe32(0xDEADBEEF);
    w.putBe16(0xCAFE);
    w.putCString("TKM1-Demo");
    w.putName(8, "name");
    ASSERT_TRUE(w.ok());

    // The reader spans exactly the written bytes, so atEnd() shows that nothing beyond the four
    // values was written.
    ByteReader r(w.written());
    EXPECT_EQ(r.readLe32(), 0xDEADBEEFu);
    EXPECT_EQ(r.readBe16(), 0xCAFE);
    EXPECT_EQ(r.readCString(), "TKM1-Demo");
    char name[8];
    EXPECT_TRUE(r.readName(8, name));
    EXPECT_STREQ(name, "name");
    EXPECT_TRUE(r.atEnd());
    EXPECT_TRUE(r.ok());
}

}  // namespace
