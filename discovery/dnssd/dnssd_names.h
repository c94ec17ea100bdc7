#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Names as DNS-SD writes them: a dotted text in which a '.' or '\' inside a label is escaped
// ("\." and "\\") and other unprintable bytes are written as "\DDD"; and names as they travel
// in records (length-prefixed labels, a zero byte at the end).

inline constexpr std::size_t kDnsMaxLabel = 63;
inline constexpr std::size_t kDnsMaxWireName = 255;

// Appends `label` escaped to `out`.
void DnssdAppendEscapedLabel(std::string_view label, std::string& out);

// The parts of a browse or resolve type: "_netaudio-cmc._udp." gives the base type
// "_netaudio-cmc._udp" and no subtype; "_netaudio-cmc._udp.,VornaE" adds the subtype label
// "VornaE" (taken as it stands, without a leading underscore being required).
struct DnssdServiceType {
    std::string base;     // without the trailing dot
    std::string subtype;  // empty when none
};
// False for a type that is not "_name._udp" or "_name._tcp" (a trailing dot allowed), for an
// empty or overlong subtype and for more than one subtype.
bool DnssdParseServiceType(const char* regtype, DnssdServiceType& out);

// The domain to use: "local" for null, "" and "local."; the domain without its trailing dot
// otherwise. False for anything but "local": the system service browses multicast DNS only.
bool DnssdParseDomain(const char* domain, std::string& out);

// Splits a dotted, escaped name into raw labels (a trailing dot allowed). False for an empty
// label, a label over 63 bytes, a bad escape or a name over 255 bytes in wire form.
bool DnssdSplitName(std::string_view dotted, std::vector<std::string>& labels);

// Wire form of raw labels. False when a label is empty or too long or the name too long.
bool DnssdEncodeWireName(const std::vector<std::string>& labels, std::vector<std::uint8_t>& out);
// Reads an uncompressed wire-form name that fills exactly `size` bytes (record data carries no
// compression once the daemon has it). False for anything malformed.
bool DnssdDecodeWireName(const std::uint8_t* data, std::size_t size,
                         std::vector<std::string>& labels);

// Names compared as DNS compares them: ASCII letters without regard to case, a trailing dot on
// either side ignored.
bool DnssdSameName(std::string_view a, std::string_view b);
