/*
 * Decodes an SRV record's data into an SrvRdata: three big-endian 16-bit fields at offsets 0, 2
 * and 4, then the target name from offset 6.
 */
#include "domains/discovery/srv_rdata.h"

#include <utility>
#include <vector>

#include "common/byte_io.h"
#include "discovery/dnssd/dnssd_names.h"

bool ParseSrvRdata(const std::uint8_t* data, std::size_t size, SrvRdata* out) {
    ByteReader reader(data, size);
    if (out == nullptr || !reader.has(0, 7)) return false;
    std::vector<std::string> labels;
    // Seven bytes ending in a zero byte are the bare root name, so the decoder is skipped, no
    // labels are kept and the target becomes ".".
    const bool root = size == 7 && reader.u8(6) == 0;
    if (!root && !DnssdDecodeWireName(data + 6, size - 6, labels)) return false;
    out->priority = reader.be16(0);
    out->weight = reader.be16(2);
    out->port = reader.be16(4);
    std::string target;
    for (const std::string& label : labels) {
        DnssdAppendEscapedLabel(label, target);
        target.push_back('.');
    }
    if (target.empty()) target.push_back('.');
    out->target = std::move(target);
    return true;
}
