/*
 * Resolves one DNS-SD service instance through avahi and turns the result into a resolve reply.
 * DNSServiceResolve parses the type and domain, then through DnssdStartRef stores the base type,
 * domain, callback and context on the reference and creates an avahi service resolver that skips
 * the address lookup. OnResolved runs on avahi's thread, builds the full name, host target and TXT
 * bytes with DnssdResolvedFrom, and queues them for the caller's thread.
 */
#include <avahi-client/lookup.h>
#include <avahi-common/strlst.h>

#include <climits>
#include <string>
#include <vector>

#include "discovery/dnssd/dnssd_names.h"
#include "discovery/dnssd/dnssd_results.h"
#include "discovery/dnssd/dnssd_start.h"

namespace {

// The resolver's list holds the record's entries in record order.
std::vector<std::string_view> EntriesInRecordOrder(AvahiStringList* txt) {
    // The views point into avahi's list and hold only during the callback; DnssdResolvedFrom
    // copies them into the reply's TXT bytes before it returns.
    std::vector<std::string_view> entries;
    for (AvahiStringList* item = txt; item != nullptr; item = avahi_string_list_get_next(item))
        entries.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(item)),
                             avahi_string_list_get_size(item));
    return entries;
}

void OnResolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol /*protocol*/,
                AvahiResolverEvent event, const char* name, const char* /*type*/,
                const char* /*domain*/, const char* host, const AvahiAddress* /*address*/,
                uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags /*flags*/, void* user) {
    auto* ref = static_cast<DNSServiceRef>(user);
    // Any event other than a found result is reported as an error reply, with avahi's errno mapped
    // to a DNS-SD code.
    if (event != AVAHI_RESOLVER_FOUND) {
        DnssdRefPostError(
            ref,
            DnssdErrorFromAvahi(avahi_client_errno(avahi_service_resolver_get_client(resolver))));
        return;
    }
    DnssdResolved resolved;
    if (!DnssdResolvedFrom(name ? name : "", ref->baseType, ref->domain, host ? host : "", port,
                           EntriesInRecordOrder(txt), resolved)) {
        // Nothing sensible can be handed on; the caller's own deadline ends the resolve.
        return;
    }
    const std::uint32_t index = DnssdInterfaceFromAvahi(interface);
    // The resolved strings move into the delivery, so the pointers handed to the callback stay
    // valid while it runs.
    DnssdRefPost(ref, [index, resolved = std::move(resolved)](DNSServiceRef r) {
        r->resolveReply(r, 0, index, kDNSServiceErr_NoError, resolved.fullname.c_str(),
                        resolved.hosttarget.c_str(), resolved.portNetworkOrder,
                        static_cast<std::uint16_t>(resolved.txt.size()), resolved.txt.data(),
                        r->context);
    });
}

}  // namespace

DNSServiceErrorType DNSServiceResolve(DNSServiceRef* ref, DNSServiceFlags /*flags*/,
                                      std::uint32_t interfaceIndex, const char* name,
                                      const char* regtype, const char* domain,
                                      DNSServiceResolveReply callback, void* context) {
    if (ref == nullptr) return kDNSServiceErr_BadParam;
    *ref = nullptr;
    DnssdServiceType type;
    std::string parsedDomain;
    // The instance is a single label, so it must be non-empty and no longer than kDnsMaxLabel
    // bytes.
    if (callback == nullptr || name == nullptr || name[0] == 0 ||
        std::char_traits<char>::length(name) > kDnsMaxLabel ||
        !DnssdParseServiceType(regtype, type) || !DnssdParseDomain(domain, parsedDomain))
        return kDNSServiceErr_BadParam;
    if (interfaceIndex > INT_MAX) return kDNSServiceErr_BadInterfaceIndex;

    return DnssdStartRef(
        ref,
        [&](DNSServiceRef r) {
            // The base type and domain are kept for OnResolved, which builds the full name from
            // them rather than from avahi's strings.
            r->baseType = type.base;
            r->domain = parsedDomain;
            r->resolveReply = callback;
            r->context = context;
        },
        [&](DNSServiceRef r) {
            // The reply carries the host name, not its address: no address lookup.
            r->resolver = avahi_service_resolver_new(
                r->connection->client(), DnssdAvahiInterface(interfaceIndex), AVAHI_PROTO_INET,
                name, type.base.c_str(), parsedDomain.c_str(), AVAHI_PROTO_INET,
                AVAHI_LOOKUP_NO_ADDRESS, OnResolved, r);
            return r->resolver != nullptr;
        });
}
