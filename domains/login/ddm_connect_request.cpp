/*
 * Converts the dialog's UTF-16 texts to UTF-8 and packs each into a fixed, zero-padded buffer of
 * the request. A text is cut short at a whole character when it does not fit in 99 bytes.
 */
#include "domains/login/ddm_connect_request.h"

#include <cstring>
#include <string>

#include "common/text_conversion.h"

std::size_t CopyRequestText(std::u16string_view text, char (&out)[kDdmRequestTextBytes]) {
    const std::string utf8 = ToUtf8(text);
    // For example, 120 bytes with a 3-byte character at bytes 98 to 100: n starts at 99, utf8[99]
    // is a continuation byte, and n drops to 98, so out keeps bytes 0 to 97.
    std::size_t n = std::min(utf8.size(), kDdmRequestTextBytes - 1);
    // Never end inside a multibyte character: back up over continuation bytes.
    if (n < utf8.size())
        while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
    std::memcpy(out, utf8.data(), n);
    // Zeroing the whole tail keeps the buffer terminated and leaves none of the earlier bytes
    // behind.
    std::memset(out + n, 0, kDdmRequestTextBytes - n);
    return n;
}

DdmConnectRequest MakeDdmConnectRequest(std::u16string_view host, std::u16string_view userName,
                                        std::u16string_view password, std::uint16_t port,
                                        std::uint32_t address) {
    DdmConnectRequest request;
    CopyRequestText(host, request.host);
    CopyRequestText(userName, request.userName);
    CopyRequestText(password, request.password);
    request.port = port;
    request.address = address;
    return request;
}
