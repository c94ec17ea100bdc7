/*
 * Reads and writes the device update block the Domain Manager sends, and the device record it may
 * carry. ByteReader does bounds-checked reads and ByteWriter does the appends. Decoding checks the
 * record's fixed part, then follows each nonzero offset to its zero-terminated text or TXT span.
 * Any item that starts inside the fixed part or runs past the bytes is rejected. The decoded views
 * point into the input, which must outlive them. Encoding first plans every item's padded offset,
 * then writes the fixed part naming those offsets, then the items, and finally checks that the
 * written size matches the plan.
 */
#include "dante/domain/device_record.h"

#include <cstring>

#include "common/byte_io.h"

namespace {

// The service table follows node (4 bytes), services (2), the name and host offsets (2 each) and a
// zero u16 (2): 12 bytes.
constexpr std::size_t kServiceTableAt = 12;
constexpr std::size_t kServiceEntryLength = 8;

// A zero-terminated text at `offset` that ends inside `r`, at most `max` characters.
bool ReadText(ByteReader& r, std::uint16_t offset, std::size_t max, std::string_view* out) {
    const std::string_view text = r.cstring(offset);
    // An unterminated or out-of-range text shows up as the reader's failed state after cstring.
    // The length cap is checked separately.
    if (!r.ok() || text.size() > max) return false;
    *out = text;
    return true;
}

std::size_t Padded(std::size_t n) {
    // Rounds up to a multiple of 4: 0 stays 0, 5 becomes 8, 8 stays 8.
    return (n + 3) & ~std::size_t{3};
}

}  // namespace

int DeviceRecord::slot(std::uint16_t bit) {
    for (int i = 0; i < kDeviceServiceCount; ++i)
        if (kDeviceServiceBits[i] == bit) return i;
    return -1;
}

bool DecodeDeviceRecord(const std::uint8_t* bytes, std::size_t size, DeviceRecord* out) {
    *out = DeviceRecord{};
    ByteReader r(bytes, size);
    if (!r.has(0, kDeviceRecordFixedLength)) return false;
    DeviceRecord d;
    d.node = r.be32(0);
    d.services = r.be16(4);
    const std::uint16_t nameAt = r.be16(6);
    const std::uint16_t hostAt = r.be16(8);
    // An offset below 36 would point into the fixed part, so it is refused.
    if (nameAt < kDeviceRecordFixedLength || !ReadText(r, nameAt, kDeviceRecordNameMax, &d.name))
        return false;
    // A name that is present and terminated but empty still fails the record.
    if (d.name.empty()) return false;
    // A host offset of 0 means no host; any other value must point past the fixed part and hold a
    // valid text.
    if (hostAt != 0 &&
        (hostAt < kDeviceRecordFixedLength || !ReadText(r, hostAt, kDeviceRecordHostMax, &d.host)))
        return false;
    for (int i = 0; i < kDeviceServiceCount; ++i) {
        const std::size_t at = kServiceTableAt + i * kServiceEntryLength;
        DeviceRecord::Service& s = d.service[i];
        // Ports are read even for services without TXT; the earlier size check covers the whole
        // table.
        s.port = r.be16(at);
        const std::uint16_t txtAt = r.be16(at + 2);
        const std::uint16_t txtLength = r.be16(at + 4);
        // A slot with no TXT is accepted whether or not its service bit is set.
        if (txtAt == 0) continue;
        // TXT bytes for a service whose bit is clear make the whole record invalid.
        if ((d.services & kDeviceServiceBits[i]) == 0 || txtAt < kDeviceRecordFixedLength)
            return false;
        s.txt = r.span(txtAt, txtLength);
        if (!r.ok()) return false;
    }
    *out = d;
    return true;
}

bool DecodeDeviceUpdate(const std::uint8_t* block, std::size_t size, DeviceUpdate* out) {
    *out = DeviceUpdate{};
    ByteReader r(block, size);
    // The block head holds the fixed part's length at offset 6. A block too short to hold it
    // leaves the reader failed, and the next check catches that.
    const std::uint16_t fixedLength = r.be16(6);
    // The fixed part starts after the 12-byte block head and must lie wholly inside the block.
    if (!r.ok() || fixedLength < kDeviceUpdateFixedLength || !r.has(12, fixedLength)) return false;
    DeviceUpdate u;
    u.requestId = r.be32(12);
    u.flags = r.be16(16);
    const std::uint16_t recordAt = r.be16(18);
    const std::uint16_t recordLength = r.be16(20);
    if (recordAt != 0) {
        // The record must start at block offset 24 or later, behind the head and the minimal fixed
        // part. It is decoded from exactly its own bytes, so its offsets count from its start.
        if (recordAt < 12 + kDeviceUpdateFixedLength || !r.has(recordAt, recordLength))
            return false;
        if (!DecodeDeviceRecord(block + recordAt, recordLength, &u.record)) return false;
        u.hasRecord = true;
    } else if (!u.ended()) {
        return false;
    }
    *out = u;
    return true;
}

void EncodeDeviceRecord(ByteWriter& w, const DeviceRecordFields& fields) {
    // A name with an embedded NUL is refused because a reader would take that NUL as the name's
    // end.
    if (fields.name.empty() || fields.name.size() > kDeviceRecordNameMax ||
        fields.host.size() > kDeviceRecordHostMax || fields.name.find('\0') != std::string::npos) {
        w.fail();
        return;
    }
    // Lay the items out first so that the fixed part can name their offsets.
    std::size_t at = kDeviceRecordFixedLength;
    const std::size_t nameAt = at;
    at += Padded(fields.name.size() + 1);
    const std::size_t hostAt = fields.host.empty() ? 0 : at;
    if (!fields.host.empty()) at += Padded(fields.host.size() + 1);
    std::size_t txtAt[kDeviceServiceCount] = {};
    for (int i = 0; i < kDeviceServiceCount; ++i) {
        if (fields.txt[i].empty()) continue;
        txtAt[i] = at;
        at += Padded(fields.txt[i].size());
    }
    // Every offset and the record length must fit in 16 bits.
    if (at > 0xFFFF) {
        w.fail();
        return;
    }
    const std::size_t start = w.size();
    w.putBe32(fields.node);
    w.putBe16(fields.services);
    w.putBe16(static_cast<std::uint16_t>(nameAt));
    w.putBe16(static_cast<std::uint16_t>(hostAt));
    // This zero u16 at record offset 10 closes the fixed part before the service table.
    w.putBe16(0);
    for (int i = 0; i < kDeviceServiceCount; ++i) {
        w.putBe16(fields.port[i]);
        w.putBe16(static_cast<std::uint16_t>(txtAt[i]));
        w.putBe16(static_cast<std::uint16_t>(fields.txt[i].size()));
        w.putBe16(0);
    }
    // Padding counts from the record's start, wherever the writer stands.
    auto item = [&w](std::string_view bytes, bool terminated) {
        const std::size_t length = bytes.size() + (terminated ? 1 : 0);
        w.putString(bytes);
        if (terminated) w.putU8(0);
        w.putZeros(Padded(length) - length);
    };
    item(fields.name, true);
    if (!fields.host.empty()) item(fields.host, true);
    // An empty TXT writes nothing, since Padded(0) - 0 is 0. This matches the zero offset planned
    // for it.
    for (const std::string& txt : fields.txt) item(txt, false);
    // If the bytes written differ from the planned layout, the writer is failed rather than
    // leaving offsets that point at the wrong bytes.
    if (w.ok() && w.size() - start != at) w.fail();
}

void EncodeDeviceUpdateBody(ByteWriter& w, std::uint32_t requestId, std::uint16_t flags,
                            const DeviceRecordFields* record) {
    // The fixed part's position is kept so the record's offset and length can be filled in once
    // they are known.
    const std::size_t fixedAt = w.size();
    w.putBe32(requestId);
    w.putBe16(flags);
    w.putBe16(0);  // record offset, set below
    w.putBe16(0);  // record length
    w.putBe16(0);
    // Without a record, the offset and length stay 0.
    if (record == nullptr || !w.ok()) return;
    const std::size_t recordAt = w.size();
    EncodeDeviceRecord(w, *record);
    const std::size_t length = w.size() - recordAt;
    // Offsets count from the block head, 12 bytes before the fixed part.
    const std::size_t fromBlock = recordAt - fixedAt + 12;
    // The record's end must also be addressable with 16 bits.
    if (!w.ok() || fromBlock + length > 0xFFFF) {
        w.fail();
        return;
    }
    w.setBe16(fixedAt + 6, static_cast<std::uint16_t>(fromBlock));
    w.setBe16(fixedAt + 8, static_cast<std::uint16_t>(length));
}

std::string DeviceTxt(std::initializer_list<std::string_view> entries) {
    std::string txt;
    for (std::string_view entry : entries) {
        // Each entry has a one-byte length prefix, so longer entries are cut. A 300-byte entry is
        // written as prefix 255 and its first 255 bytes.
        const std::size_t length = entry.size() < 255 ? entry.size() : 255;
        txt.push_back(static_cast<char>(length));
        txt.append(entry.substr(0, length));
    }
    return txt;
}
