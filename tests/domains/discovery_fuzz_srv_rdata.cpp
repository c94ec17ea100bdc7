// Fuzz entry for the SRV record data the DNS-SD service hands to the Domain Manager discovery.
#include <cstddef>
#include <cstdint>

#include "domains/discovery/srv_rdata.h"

int FuzzSrvRdata(const std::uint8_t* data, std::size_t size) {
    SrvRdata srv;
    if (!ParseSrvRdata(data, size, &srv)) return 0;
    return static_cast<int>(srv.target.size()) + srv.port;
}
