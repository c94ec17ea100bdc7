#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Turns what the daemon reports (from the network, hence untrusted) into the shapes of the
// DNS-SD replies. Everything here is plain data in and out, so it is fuzzed on its own.

// "<escaped instance>.<base type>.<domain>." (instance may be empty: no instance part). False
// when the instance is over 63 bytes or the result does not fit kDNSServiceMaxDomainName.
bool DnssdFullName(std::string_view instance, std::string_view baseType, std::string_view domain,
                   std::string& out);

// The instance a subtype PTR record points at: its data must be the wire-form name
// "<instance>.<base type>.<domain>" (type and domain compared without regard to case). False
// for anything else, and for an instance holding a zero byte (it could not travel as text).
bool DnssdInstanceFromSubtypePtr(const std::uint8_t* rdata, std::size_t size,
                                 std::string_view baseType, std::string_view domain,
                                 std::string& instance);

// TXT record bytes from its entries in record order. False when an entry is over 255 bytes or
// the record over 65535. No entries give the empty record's one zero byte.
bool DnssdTxtFromEntries(const std::vector<std::string_view>& entries,
                         std::vector<std::uint8_t>& out);

// One resolve reply.
struct DnssdResolved {
    std::string fullname;
    std::string hosttarget;  // with a trailing dot
    std::uint16_t portNetworkOrder = 0;
    std::vector<std::uint8_t> txt;
};
// False when the instance or the host name is empty, holds a zero byte or is too long for a
// domain name, or the TXT entries do not make a record.
bool DnssdResolvedFrom(std::string_view instance, std::string_view baseType,
                       std::string_view domain, std::string_view host, std::uint16_t port,
                       const std::vector<std::string_view>& txtEntries, DnssdResolved& out);
