/*
 * Builds the conmon TXT entries a simulated unit announces, in record order, and the wire-form
 * data of its subtype PTR record. The label encoding and its length check are left to
 * DnssdEncodeWireName.
 */
#include "sim/advertise/unit_advert.h"

#include <cstdio>

#include "discovery/dnssd/dnssd_names.h"

std::vector<std::string> ConmonTxtEntries(const ConmonTxtValues& values) {
    char model[18];
    // Seventeen characters and the terminator fill the buffer exactly: model 8 gives
    // "_0000000000000008".
    std::snprintf(model, sizeof model, "_%016llx", static_cast<unsigned long long>(values.model));
    char id[17];
    std::snprintf(id, sizeof id, "001dc100000000%02x", values.deviceIndex);
    std::vector<std::string> entries = {
        "cmcp_vers=1.4.0",
        "cmcp_min=1.0.0",
        std::string("id=") + id,
    };
    if (values.gapInMiddle) entries.emplace_back();
    // deviceIndex is promoted to int, so index 3 gives process=2562 (0x0A00 + 2).
    entries.push_back("process=" + std::to_string(0x0A00 + values.deviceIndex - 1));
    entries.push_back("vid=" + values.maker);
    entries.push_back("vba=224.0.0.231");
    entries.push_back("mf=" + values.maker);
    entries.push_back(std::string("model=") + model);
    entries.push_back("server_vers=4.2.1");
    entries.push_back("channels=2");
    return entries;
}

bool SubtypePtrData(const std::string& instance, std::vector<std::uint8_t>& out) {
    return DnssdEncodeWireName({instance, "_netaudio-cmc", "_udp", "local"}, out);
}
