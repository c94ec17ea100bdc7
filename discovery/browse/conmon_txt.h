#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The TXT record a conmon service carries, as the device browse reads it. Every value comes
// from the network: the parser reads within the record's bytes and leaves a field zero when its
// value does not parse.

// A version as "major.minor.patch": major in bits 24..31, minor in 16..23, patch in 0..15.
using ConmonVersion = std::uint32_t;

struct ConmonTxt {
    ConmonVersion cmcpVersion = 0;      // "cmcp_vers"
    ConmonVersion cmcpMinVersion = 0;   // "cmcp_min"
    std::uint8_t deviceId[8] = {};      // "id"
    std::uint16_t processId = 0;        // "process"
    std::uint8_t vendorId[8] = {};      // "vid"
    std::uint32_t vendorBroadcast = 0;  // "vba", host order
    std::uint8_t manufacturer[8] = {};  // "mf"
    std::uint8_t model[8] = {};         // "model"
    ConmonVersion serverVersion = 0;    // "server_vers"
    std::uint32_t channels = 0;         // "channels"
    // One bit per key above, in that order, for each key the record held.
    std::uint32_t seenKeys = 0;
};

// Walks the length-prefixed entries of `txt`; an entry splits at its first '=' (none: an empty
// value); the walk stops at an empty entry or one that runs past the end. False, with `out`
// all zero, when there is no record (null, no bytes, or the single empty string that
// stands for no TXT data).
bool ParseConmonTxt(const std::uint8_t* txt, std::size_t size, ConmonTxt* out);

// The 8-byte id rule: empty gives zeros; "_" then up to eight pairs of hex digits (stopping at
// the first pair that is not); anything else: its first eight characters. The rest is zero.
void ParseConmonId8(const char* value, std::size_t length, std::uint8_t out[8]);

// "%u.%u.%u" with at least the major number; 0 otherwise.
ConmonVersion ParseConmonVersion(const char* value, std::size_t length);

// An 8-byte id read as a big-endian number (first byte most significant).
std::uint64_t ConmonId8Number(const std::uint8_t id[8]);
bool ConmonId8Present(const std::uint8_t id[8]);

// The DNS-SD subtype label for a vendor filter: the bytes up to the last non-zero one, as they
// stand when they are all letters, digits, '-' or '_' and the first is not '_'; otherwise '_'
// and two lower-case hex digits per byte. All zero bytes give an empty label.
std::string ConmonVendorLabel(const std::uint8_t vendor[8]);
