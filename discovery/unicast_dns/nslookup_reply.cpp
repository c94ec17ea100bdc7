/*
 * Parses a raw DNS reply into its response code and every resource record, and on request its id
 * and first question; it also compares names as DNS does. Fixed fields go through ByteReader's
 * bounds checks, and names are expanded by c-ares against the whole message so that compression
 * pointers resolve. One cursor walks the sections in order, and any failed read makes the parse
 * return false.
 */
#include "discovery/unicast_dns/nslookup_reply.h"

#include <ares.h>

#include <climits>
#include <string>

#include "common/byte_io.h"

namespace {

constexpr std::size_t kHeaderSize = 12;

// Expands the name at `at`, moving `at` past its encoded form.
bool ReadName(const std::uint8_t* message, std::size_t size, std::size_t& at, std::string& out) {
    // c-ares takes the message length as an int, so a buffer larger than INT_MAX is refused before
    // the cast.
    if (at >= size || size > INT_MAX) return false;
    char* name = nullptr;
    long encoded = 0;
    // `encoded` is the byte count of the name as it sits at `at`, not its expanded length: a name
    // that is only a compression pointer advances the cursor by 2.
    if (ares_expand_name(message + at, message, static_cast<int>(size), &name, &encoded) !=
        ARES_SUCCESS)
        return false;
    out = name;
    ares_free_string(name);
    at += static_cast<std::size_t>(encoded);
    return at <= size;
}

bool ReadSrv(const std::uint8_t* message, std::size_t size, std::size_t at, std::size_t length,
             NslookupRecord& record) {
    ByteReader reader(message, size);
    // Seven bytes is the smallest SRV payload: six for priority, weight and port, plus at least
    // the one-byte root name.
    if (length < 7 || !reader.has(at, length)) return false;
    record.priority = reader.be16(at);
    record.weight = reader.be16(at + 2);
    record.port = reader.be16(at + 4);
    std::size_t targetAt = at + 6;
    return ReadName(message, size, targetAt, record.target) && targetAt <= at + length;
}

}  // namespace

bool NslookupParseReply(const std::uint8_t* message, std::size_t size, int* rcode,
                        std::vector<NslookupRecord>& records, NslookupQuestion* question) {
    records.clear();
    ByteReader reader(message, size);
    if (!reader.has(0, kHeaderSize)) return false;
    const std::uint16_t flags = reader.be16(2);
    *rcode = flags & 0x0F;
    const std::uint16_t questions = reader.be16(4);
    // The answer, authority and additional counts are summed in size_t, so three 16-bit counts
    // cannot wrap.
    const std::size_t withRecords =
        std::size_t(reader.be16(6)) + reader.be16(8) + std::size_t(reader.be16(10));
    std::size_t at = kHeaderSize;
    std::string name;
    NslookupQuestion first;
    first.id = reader.be16(0);
    first.count = questions;
    // Every question must be walked to find where the records begin; only the first one's name,
    // type and class are kept.
    for (std::uint16_t q = 0; q < questions; ++q) {
        if (!ReadName(message, size, at, name) || !reader.has(at, 4)) return false;
        if (q == 0) {
            first.name = name;
            if (!first.name.empty() && first.name.back() == '.') first.name.pop_back();
            first.type = reader.be16(at);
            first.rrclass = reader.be16(at + 2);
        }
        at += 4;
    }
    for (std::size_t r = 0; r < withRecords; ++r) {
        NslookupRecord record;
        if (!ReadName(message, size, at, record.name) || !reader.has(at, 10)) return false;
        record.type = reader.be16(at);
        record.rrclass = reader.be16(at + 2);
        record.ttl = reader.be32(at + 4);
        const std::uint16_t length = reader.be16(at + 8);
        at += 10;
        if (!reader.has(at, length)) return false;
        record.rdata.assign(message + at, message + at + length);
        // Type 33 is SRV; its payload must also decode, or the whole reply fails.
        if (record.type == 33 && !ReadSrv(message, size, at, length, record)) return false;
        at += length;
        records.push_back(std::move(record));
    }
    if (question != nullptr) *question = first;
    return true;
}

// For example, "Host.Local." and "host.local" match; bytes outside A–Z are compared exactly.
bool NslookupSameName(std::string_view a, std::string_view b) {
    auto trim = [](std::string_view n) {
        if (!n.empty() && n.back() == '.') n.remove_suffix(1);
        return n;
    };
    a = trim(a);
    b = trim(b);
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}
