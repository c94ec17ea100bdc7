/*
 * Looks up keys in a DNS-SD TXT record, a run of length-prefixed entries of the form key or
 * key=value. FindEntry walks the entries with bounds checks and matches keys without regard to
 * ASCII case; TXTRecordGetValuePtr and TXTRecordContainsKey both build on it.
 */
#include <cstring>

#include "common/byte_io.h"
#include "discovery/dnssd/dnssd.h"

namespace {

bool SameKey(const std::uint8_t* key, std::size_t length, const char* wanted) {
    // Lengths must match first, so "ver" never matches "version".
    if (std::strlen(wanted) != length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const auto a = static_cast<unsigned char>(key[i]);
        const auto b = static_cast<unsigned char>(wanted[i]);
        auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; };
        if (lower(a) != lower(b)) return false;
    }
    return true;
}

// Finds the entry for `key`: its start and length. Entries that would run past the end end the
// walk; empty entries hold no key and are passed over.
bool FindEntry(std::uint16_t txtLen, const void* txtRecord, const char* key,
               const std::uint8_t** entry, std::size_t* entryLength) {
    if (txtRecord == nullptr || key == nullptr || key[0] == 0) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(txtRecord);
    ByteReader reader(bytes, txtLen);
    for (std::size_t at = 0; reader.has(at, 1);) {
        const std::size_t length = reader.u8(at);
        if (!reader.has(at + 1, length)) return false;
        const std::uint8_t* start = bytes + at + 1;
        const void* equals = std::memchr(start, '=', length);
        // The key is the part before the first '=', or the whole entry when it has none.
        const std::size_t keyLength =
            equals ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(equals) - start)
                   : length;
        if (length > 0 && SameKey(start, keyLength, key)) {
            *entry = start;
            *entryLength = length;
            return true;
        }
        at += 1 + length;
    }
    return false;
}

}  // namespace

const void* TXTRecordGetValuePtr(std::uint16_t txtLen, const void* txtRecord, const char* key,
                                 std::uint8_t* valueLen) {
    if (valueLen != nullptr) *valueLen = 0;
    const std::uint8_t* entry = nullptr;
    std::size_t length = 0;
    if (!FindEntry(txtLen, txtRecord, key, &entry, &length)) return nullptr;
    // SameKey matched the entry's key length to this one, so keyLength locates the '=' in the
    // entry.
    const std::size_t keyLength = std::strlen(key);
    // "key" alone has no value at all; "key=" has an empty one.
    if (length == keyLength) return nullptr;
    // Example: entry "Ver=2", length 5, and key "ver", length 3, give a value of 5 - 3 - 1 = 1
    // byte, "2", starting just after the '='.
    if (valueLen != nullptr) *valueLen = static_cast<std::uint8_t>(length - keyLength - 1);
    return entry + keyLength + 1;
}

int TXTRecordContainsKey(std::uint16_t txtLen, const void* txtRecord, const char* key) {
    const std::uint8_t* entry = nullptr;
    std::size_t length = 0;
    // A key with no value, or with an empty one, still counts as present.
    return FindEntry(txtLen, txtRecord, key, &entry, &length) ? 1 : 0;
}
