/*
 * Parses the conmon service's DNS-SD TXT record: length-prefixed entries are split at the first
 * '=', and each known key is matched by its position in a fixed list, marked in seenKeys and
 * stored in ConmonTxt. Helpers turn version strings, 8-byte ids and vendor values into numbers or
 * labels, with ids written either as up to 8 plain bytes or as '_' followed by hex pairs.
 */
#include "discovery/browse/conmon_txt.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/byte_reader.h"

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A value as a terminated text (at most 255 bytes, as an entry cannot be longer).
std::string Terminated(std::string_view value) {
    // Copying makes the value zero-terminated for sscanf and strtoul, which a string_view need not
    // be.
    return std::string(value);
}

void ParseDeviceId(std::string_view value, std::uint8_t out[8]) {
    std::size_t at = 0;
    while (at < value.size() && std::isspace(static_cast<unsigned char>(value[at]))) ++at;
    // Skips leading space and an optional 0x, then needs 16 hex digits; a shortfall or bad digit
    // leaves out unchanged, e.g. 00:1d fails at the colon.
    if (value.size() - at >= 2 && value[at] == '0' &&
        (value[at + 1] == 'x' || value[at + 1] == 'X'))
        at += 2;
    std::uint8_t id[8] = {};
    for (int i = 0; i < 8; ++i, at += 2) {
        if (value.size() - at < 2) return;
        const int hi = HexDigit(value[at]), lo = HexDigit(value[at + 1]);
        if (hi < 0 || lo < 0) return;
        id[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    std::memcpy(out, id, 8);
}

std::uint32_t ParseAddress(std::string_view value) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(Terminated(value).c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return 0;
    if (a > 255 || b > 255 || c > 255 || d > 255) return 0;
    return (a << 24) | (b << 16) | (c << 8) | d;
}

std::uint32_t ParseUnsigned(std::string_view value, int base) {
    // Parsing stops at the first character that is not a digit of the base; callers cut the result
    // to the field, e.g. a process of 70000 stores 4464.
    return static_cast<std::uint32_t>(std::strtoul(Terminated(value).c_str(), nullptr, base));
}

void Store(ConmonTxt* out, std::string_view key, std::string_view value) {
    static constexpr const char* kKeys[] = {"cmcp_vers",   "cmcp_min", "id", "process",
                                            "vid",         "vba",      "mf", "model",
                                            "server_vers", "channels"};
    int which = -1;
    // Keys match exactly and case-sensitively; unknown keys are ignored.
    for (int i = 0; i < 10; ++i)
        if (key == kKeys[i]) which = i;
    if (which < 0) return;
    // seenKeys takes the key's list position as its bit, e.g. 1 << 4 for vid.
    out->seenKeys |= 1u << which;
    switch (which) {
        case 0:
            out->cmcpVersion = ParseConmonVersion(value.data(), value.size());
            break;
        case 1:
            out->cmcpMinVersion = ParseConmonVersion(value.data(), value.size());
            break;
        case 2:
            ParseDeviceId(value, out->deviceId);
            break;
        case 3:
            out->processId = static_cast<std::uint16_t>(ParseUnsigned(value, 10));
            break;
        case 4:
            ParseConmonId8(value.data(), value.size(), out->vendorId);
            break;
        case 5:
            out->vendorBroadcast = ParseAddress(value);
            break;
        case 6:
            ParseConmonId8(value.data(), value.size(), out->manufacturer);
            break;
        case 7:
            ParseConmonId8(value.data(), value.size(), out->model);
            break;
        case 8:
            out->serverVersion = ParseConmonVersion(value.data(), value.size());
            break;
        case 9:
            out->channels = ParseUnsigned(value, 16);
            break;
    }
}

}  // namespace

ConmonVersion ParseConmonVersion(const char* value, std::size_t length) {
    unsigned major = 0, minor = 0, patch = 0;
    // Missing parts stay 0: 4.2.1 gives 0x04020001 and 4 gives 0x04000000; no leading number gives
    // 0.
    if (std::sscanf(Terminated({value, length}).c_str(), "%u.%u.%u", &major, &minor, &patch) < 1)
        return 0;
    return ((major & 0xFFu) << 24) | ((minor & 0xFFu) << 16) | (patch & 0xFFFFu);
}

void ParseConmonId8(const char* value, std::size_t length, std::uint8_t out[8]) {
    std::memset(out, 0, 8);
    if (length == 0) return;
    // Plain text is copied, at most 8 bytes, zero-padded; after '_' hex pairs are decoded, e.g.
    // _0a0b gives 0a 0b then zeros, stopping at a lone or bad digit.
    if (value[0] != '_') {
        std::memcpy(out, value, length < 8 ? length : 8);
        return;
    }
    for (std::size_t i = 0, at = 1; i < 8 && length - at >= 2; ++i, at += 2) {
        const int hi = HexDigit(value[at]), lo = HexDigit(value[at + 1]);
        if (hi < 0 || lo < 0) return;
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
}

bool ParseConmonTxt(const std::uint8_t* txt, std::size_t size, ConmonTxt* out) {
    *out = ConmonTxt{};
    // A record of one empty string is how DNS-SD publishes "no TXT data".
    if (txt == nullptr || size == 0 || (size == 1 && txt[0] == 0)) return false;
    ByteReader reader(txt, size);
    while (!reader.atEnd()) {
        const std::uint8_t length = reader.readU8();
        // A zero length ends the record and an entry running past the end stops parsing; entries
        // read so far are kept and true is returned.
        if (length == 0) break;
        const std::span<const std::uint8_t> entry = reader.span(reader.pos(), length);
        if (!reader.ok()) break;
        reader.skip(length);
        const std::string_view text(reinterpret_cast<const char*>(entry.data()), entry.size());
        const std::size_t eq = text.find('=');
        if (eq == std::string_view::npos)
            Store(out, text, {});
        else
            Store(out, text.substr(0, eq), text.substr(eq + 1));
    }
    return true;
}

std::uint64_t ConmonId8Number(const std::uint8_t id[8]) {
    ByteReader reader(id, 8);
    // The 8 bytes are read as one big-endian number, so an id is present when any byte is
    // non-zero.
    return reader.be64(0);
}

bool ConmonId8Present(const std::uint8_t id[8]) {
    return ConmonId8Number(id) != 0;
}

std::string ConmonVendorLabel(const std::uint8_t vendor[8]) {
    std::size_t used = 8;
    while (used > 0 && vendor[used - 1] == 0) --used;
    if (used == 0) return {};
    // Bytes stay text only when the first is not '_' and all are letters, digits, '-' or '_';
    // otherwise the label is '_' plus hex, e.g. bytes 01 02 give _0102, the form ParseConmonId8
    // reads back.
    bool verbatim = vendor[0] != '_';
    for (std::size_t i = 0; i < used && verbatim; ++i)
        verbatim = std::isalnum(vendor[i]) || vendor[i] == '-' || vendor[i] == '_';
    if (verbatim) return std::string(reinterpret_cast<const char*>(vendor), used);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string label = "_";
    for (std::size_t i = 0; i < used; ++i) {
        label += kHex[vendor[i] >> 4];
        label += kHex[vendor[i] & 0xF];
    }
    return label;
}
