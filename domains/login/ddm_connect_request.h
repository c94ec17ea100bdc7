#pragma once

#include <cstdint>
#include <string_view>

// What the connection procedure hands to the domain handler: the dialog's texts converted to
// the system's multibyte form (UTF-8 here), each cut to 99 bytes at a whole character.
inline constexpr std::size_t kDdmRequestTextBytes = 100;

struct DdmConnectRequest {
    int use = 1;
    char host[kDdmRequestTextBytes] = {};
    std::uint16_t port = 0;
    // Where multicast DNS said `host` is (IPv4, host order): the connection goes there and the
    // name is not resolved. 0: the name is resolved the ordinary way (a host the user typed).
    std::uint32_t address = 0;
    char userName[kDdmRequestTextBytes] = {};
    char password[kDdmRequestTextBytes] = {};
    // Always empty: no current domain is chosen by name during login.
    char domainName[kDdmRequestTextBytes] = {};
};

DdmConnectRequest MakeDdmConnectRequest(std::u16string_view host, std::u16string_view userName,
                                        std::u16string_view password, std::uint16_t port,
                                        std::uint32_t address = 0);

// Copies `text` as UTF-8 into `out` (zero-terminated), cutting it at a whole character so that
// it fits; returns the bytes written without the terminator.
std::size_t CopyRequestText(std::u16string_view text, char (&out)[kDdmRequestTextBytes]);
