/*
 * Builds the strings and bytes of DNS-SD replies from what avahi reports and checks them against
 * DNS limits. DnssdFullName joins instance, type and domain; DnssdResolvedFrom uses it and
 * DnssdTxtFromEntries to make a resolve reply, and writes the host name again label by label;
 * DnssdInstanceFromSubtypePtr checks a subtype PTR target against the expected type and domain;
 * DNSServiceConstructFullName offers DnssdFullName to callers.
 */
#include "discovery/dnssd/dnssd_results.h"

#include <arpa/inet.h>

#include "discovery/dnssd/dnssd.h"
#include "discovery/dnssd/dnssd_names.h"

bool DnssdFullName(std::string_view instance, std::string_view baseType, std::string_view domain,
                   std::string& out) {
    out.clear();
    if (instance.size() > kDnsMaxLabel) return false;
    if (!instance.empty()) {
        DnssdAppendEscapedLabel(instance, out);
        out += '.';
    }
    out.append(baseType);
    // With an empty instance and an empty base type, out is still empty here, so the emptiness
    // check must come before back().
    if (out.empty() || out.back() != '.') out += '.';
    out.append(domain);
    if (out.back() != '.') out += '.';
    // Example: "Kitchen", "_http._tcp" and "local" give "Kitchen._http._tcp.local.", 25 bytes; the
    // name plus its terminating zero must fit kDNSServiceMaxDomainName.
    return out.size() < kDNSServiceMaxDomainName;
}

bool DnssdInstanceFromSubtypePtr(const std::uint8_t* rdata, std::size_t size,
                                 std::string_view baseType, std::string_view domain,
                                 std::string& instance) {
    instance.clear();
    std::vector<std::string> labels;
    if (!DnssdDecodeWireName(rdata, size, labels) || labels.size() < 2) return false;
    std::string rest;
    // Label 0 is the instance; the remaining labels are joined back, escaped, into a dotted name
    // so they can be compared with "<baseType>.<domain>".
    for (std::size_t i = 1; i < labels.size(); ++i) {
        if (i > 1) rest += '.';
        DnssdAppendEscapedLabel(labels[i], rest);
    }
    std::string expected(baseType);
    expected += '.';
    expected.append(domain);
    if (!DnssdSameName(rest, expected)) return false;
    if (labels[0].find('\0') != std::string::npos) return false;
    instance = labels[0];
    return true;
}

bool DnssdTxtFromEntries(const std::vector<std::string_view>& entries,
                         std::vector<std::uint8_t>& out) {
    out.clear();
    if (entries.empty()) {
        out.push_back(0);
        return true;
    }
    for (std::string_view entry : entries) {
        if (entry.size() > 255) return false;
        // Each entry is a length byte followed by its bytes: "a=1" and "b" give 3 'a' '=' '1' 1
        // 'b', six bytes in all.
        out.push_back(static_cast<std::uint8_t>(entry.size()));
        out.insert(out.end(), entry.begin(), entry.end());
        if (out.size() > 65535) return false;
    }
    return true;
}

bool DnssdResolvedFrom(std::string_view instance, std::string_view baseType,
                       std::string_view domain, std::string_view host, std::uint16_t port,
                       const std::vector<std::string_view>& txtEntries, DnssdResolved& out) {
    out = {};
    if (instance.empty() || instance.find('\0') != std::string_view::npos) return false;
    if (host.empty() || host.find('\0') != std::string_view::npos) return false;
    if (!DnssdFullName(instance, baseType, domain, out.fullname)) return false;
    // avahi writes every byte of a host label that is not a letter, digit, '-' or '_' as
    // "\DDD", so "Bühne-Links" comes as "B\195\188hne-Links". The programming interface's
    // names keep UTF-8 as it is and escape only '.', '\' and control characters: the labels
    // are read and written again that way.
    std::vector<std::string> labels;
    if (DnssdSplitName(host, labels)) {
        for (const std::string& label : labels) {
            DnssdAppendEscapedLabel(label, out.hosttarget);
            out.hosttarget += '.';
        }
    } else {
        // A host name that does not split into labels is passed on as it came.
        out.hosttarget.assign(host);
    }
    // hosttarget cannot be empty here, because the host was checked to be non-empty.
    if (out.hosttarget.back() != '.') out.hosttarget += '.';
    if (out.hosttarget.size() >= kDNSServiceMaxDomainName) return false;
    out.portNetworkOrder = htons(port);
    return DnssdTxtFromEntries(txtEntries, out.txt);
}

DNSServiceErrorType DNSServiceConstructFullName(char* fullName, const char* service,
                                                const char* regtype, const char* domain) {
    if (fullName == nullptr) return kDNSServiceErr_BadParam;
    fullName[0] = 0;
    DnssdServiceType type;
    std::string parsedDomain;
    if (!DnssdParseServiceType(regtype, type) || !type.subtype.empty())
        return kDNSServiceErr_BadParam;
    if (domain == nullptr || domain[0] == 0) return kDNSServiceErr_BadParam;
    std::vector<std::string> domainLabels;
    if (!DnssdSplitName(domain, domainLabels)) return kDNSServiceErr_BadParam;
    std::string dottedDomain(domain);
    // DnssdFullName adds its own dot after the domain, so "local." is trimmed to "local" to avoid
    // a doubled dot.
    if (dottedDomain.back() == '.') dottedDomain.pop_back();
    std::string name;
    if (!DnssdFullName(service ? service : "", type.base, dottedDomain, name))
        return kDNSServiceErr_BadParam;
    // DnssdFullName keeps the name shorter than kDNSServiceMaxDomainName, so a caller's buffer of
    // that many bytes holds it and the terminating zero.
    name.copy(fullName, name.size());
    fullName[name.size()] = 0;
    return kDNSServiceErr_NoError;
}
