#pragma once

// The data of an SRV record as the DNS-SD service hands it over (RFC 2782: priority, weight,
// port, then the target in uncompressed wire form).
#include <cstddef>
#include <cstdint>
#include <string>

struct SrvRdata {
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    // Dotted and escaped as DNS-SD writes names, with the trailing "." of a full name
    // ("ddm-1.local."); "." for the root target that says "no such service here".
    std::string target;
};

// False for data that is cut short, has bytes after the target or holds a malformed name.
bool ParseSrvRdata(const std::uint8_t* data, std::size_t size, SrvRdata* out);
