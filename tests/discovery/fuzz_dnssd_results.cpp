// Fuzz entry for what the DNS-SD layer takes from the network through the daemon: TXT records
// (the lookup helpers and the record built from entries), subtype PTR record data, dotted names
// and the resolve reply built from a host name, an instance and TXT entries.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/dnssd/dnssd.h"
#include "discovery/dnssd/dnssd_names.h"
#include "discovery/dnssd/dnssd_results.h"

int FuzzDnssdResults(const std::uint8_t* data, std::size_t size) {
    int seen = 0;
    const auto txtLen = static_cast<std::uint16_t>(size > 0xFFFF ? 0xFFFF : size);
    std::uint8_t valueLength = 0;
    for (const char* key : {"mf", "model", "id", "channels", "x"}) {
        const void* value = TXTRecordGetValuePtr(txtLen, data, key, &valueLength);
        if (value != nullptr && valueLength > 0)
            seen += static_cast<const std::uint8_t*>(value)[valueLength - 1];
        seen += TXTRecordContainsKey(txtLen, data, key);
    }
    std::string instance;
    seen += DnssdInstanceFromSubtypePtr(data, size, "_netaudio-cmc._udp", "local", instance);
    std::vector<std::string> labels;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    seen += DnssdSplitName(text, labels);

    // The input cut into an instance, a host and TXT entries at its zero bytes.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    DnssdResolved resolved;
    const std::vector<std::string_view> entries(
        parts.begin() + (parts.size() > 2 ? 2 : parts.size()), parts.end());
    seen += DnssdResolvedFrom(parts[0], "_netaudio-cmc._udp", "local",
                              parts.size() > 1 ? parts[1] : std::string_view(),
                              static_cast<std::uint16_t>(size), entries, resolved);
    if (!resolved.txt.empty())
        seen += TXTRecordContainsKey(static_cast<std::uint16_t>(resolved.txt.size()),
                                     resolved.txt.data(), "mf");
    return seen;
}
