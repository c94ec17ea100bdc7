/*
 * Turns a DNS record name into a host name by stripping one trailing dot and a case-insensitive
 * domain ending. It rejects names that are only the domain, names outside it, and reverse-lookup
 * names.
 */
#include "domains/discovery/mdns_host_name.h"

namespace {

// Compares ASCII letters without case; an empty ending always matches.
bool EndsWithNoCase(std::string_view text, std::string_view end) {
    if (end.size() > text.size()) return false;
    text = text.substr(text.size() - end.size());
    for (std::size_t i = 0; i < end.size(); ++i) {
        char a = text[i], b = end[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

}  // namespace

bool MdnsHostFromRecordName(std::string_view recordName, std::string_view domain,
                            std::string* host) {
    if (!recordName.empty() && recordName.back() == '.') recordName.remove_suffix(1);
    // "DDM-1.local." with ".local" gives "DDM-1". ".local" alone fails because it is not longer
    // than the domain.
    if (domain.empty() || recordName.size() <= domain.size() || !EndsWithNoCase(recordName, domain))
        return false;
    const std::string_view name = recordName.substr(0, recordName.size() - domain.size());
    if (EndsWithNoCase(name, ".in-addr.arpa")) return false;
    if (host) host->assign(name);
    return true;
}
