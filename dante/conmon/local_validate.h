#pragma once

#include <cstddef>
#include <cstdint>

// Checks a datagram from the local ConMon service (or, on the service side, from a client)
// against the layout its opcode and kind call for. Returns 0 when it may be read, else the
// local status that names the fault (kLocalInvalidSize, kLocalInvalidVersion, ...).
// Responses with an error status carry nothing past the header and pass unchecked.
std::uint16_t ValidateLocalMessage(const std::uint8_t* data, std::size_t size);
