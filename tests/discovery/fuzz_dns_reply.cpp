// Fuzz entry for DNS replies from the unicast server.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "discovery/unicast_dns/nslookup_reply.h"

// The parser's success counts as 1 or 0, and the question and records are read either way, so
// whatever it leaves in its outputs after refusing an input is read too.
int FuzzDnsReply(const std::uint8_t* data, std::size_t size) {
    int rcode = 0;
    std::vector<NslookupRecord> records;
    NslookupQuestion question;
    int seen = NslookupParseReply(data, size, &rcode, records, &question) ? 1 : 0;
    seen += static_cast<int>(question.name.size()) + question.id;
    // Every returned record's data and target lengths and its name comparison are summed.
    for (const NslookupRecord& record : records)
        seen += static_cast<int>(record.rdata.size() + record.target.size()) +
                NslookupSameName(record.name, "default._dante-ddm-c._tcp.example.");
    return seen;
}
