/*
 * Implements DNSServiceBrowse on top of avahi. After the type and domain are checked,
 * DnssdStartRef fills in the reference and starts one of two browsers: a service browser for a
 * plain type, or a PTR record browser for a subtype. The avahi callbacks, OnService and
 * OnSubtypePtr, do not call the caller's reply themselves; they post closures to the reference,
 * and those closures run only when DNSServiceProcessResult drains them. Arrivals and departures
 * become browse replies. Failures become posted errors. The all-for-now event sets a flag that
 * DnssdBrowseAllForNow reads.
 */
#include <avahi-client/lookup.h>
#include <avahi-common/defs.h>

#include <climits>
#include <string>

#include "discovery/dnssd/dnssd_names.h"
#include "discovery/dnssd/dnssd_results.h"
#include "discovery/dnssd/dnssd_start.h"

// A plain type is browsed with avahi's service browser. A subtype is browsed through the PTR
// records of "<subtype>._sub.<type>.local" with a record browser: avahi's service calls accept
// only subtype labels that begin with '_', and the units' maker label ("VornaE") does not.

namespace {

void PostBrowse(DNSServiceRef ref, AvahiBrowserEvent event, AvahiIfIndex interface,
                std::string instance) {
    // Only NEW and REMOVE reach this point; NEW maps to kDNSServiceFlagsAdd and REMOVE to 0, the
    // published form of a departure.
    const DNSServiceFlags flags = event == AVAHI_BROWSER_NEW ? kDNSServiceFlagsAdd : 0;
    const std::uint32_t index = DnssdInterfaceFromAvahi(interface);
    // The closure owns its copy of the instance. The type and domain are read from the reference
    // at delivery and get trailing dots, so "_netaudio-cmc._udp" becomes "_netaudio-cmc._udp." and
    // "local" becomes "local.".
    DnssdRefPost(ref, [flags, index, instance = std::move(instance)](DNSServiceRef r) {
        const std::string type = r->baseType + ".";
        const std::string domain = r->domain + ".";
        r->browseReply(r, flags, index, kDNSServiceErr_NoError, instance.c_str(), type.c_str(),
                       domain.c_str(), r->context);
    });
}

// Delivered in order after the answers before it, so a caller that sees the flag has them all.
void PostAllForNow(DNSServiceRef ref) {
    DnssdRefPost(ref, [](DNSServiceRef r) { r->allForNow = true; });
}

void OnService(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol /*protocol*/,
               AvahiBrowserEvent event, const char* name, const char* /*type*/,
               const char* /*domain*/, AvahiLookupResultFlags /*flags*/, void* user) {
    auto* ref = static_cast<DNSServiceRef>(user);
    // A failure posts the client's current avahi error, mapped to a DNS-SD code, and produces no
    // browse reply.
    if (event == AVAHI_BROWSER_FAILURE) {
        DnssdRefPostError(ref, DnssdErrorFromAvahi(
                                   avahi_client_errno(avahi_service_browser_get_client(browser))));
        return;
    }
    // ALL_FOR_NOW only sets the flag. It then falls to the next check and is dropped there, like
    // every other event that is neither NEW nor REMOVE.
    if (event == AVAHI_BROWSER_ALL_FOR_NOW) PostAllForNow(ref);
    if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
    // A null or empty name would give a reply without an instance, so it is skipped.
    if (name == nullptr || name[0] == 0) return;
    PostBrowse(ref, event, interface, name);
}

void OnSubtypePtr(AvahiRecordBrowser* browser, AvahiIfIndex interface, AvahiProtocol /*protocol*/,
                  AvahiBrowserEvent event, const char* /*name*/, uint16_t /*clazz*/,
                  uint16_t /*type*/, const void* rdata, size_t size,
                  AvahiLookupResultFlags /*flags*/, void* user) {
    auto* ref = static_cast<DNSServiceRef>(user);
    if (event == AVAHI_BROWSER_FAILURE) {
        DnssdRefPostError(
            ref, DnssdErrorFromAvahi(avahi_client_errno(avahi_record_browser_get_client(browser))));
        return;
    }
    if (event == AVAHI_BROWSER_ALL_FOR_NOW) PostAllForNow(ref);
    if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
    // A PTR that points anywhere but at an instance of this type is someone else's mistake.
    std::string instance;
    // Any PTR the helper rejects produces no reply at all, for an arrival or a departure alike.
    if (!DnssdInstanceFromSubtypePtr(static_cast<const std::uint8_t*>(rdata), size, ref->baseType,
                                     ref->domain, instance))
        return;
    PostBrowse(ref, event, interface, std::move(instance));
}

}  // namespace

bool DnssdBrowseAllForNow(DNSServiceRef ref) {
    return ref != nullptr && ref->allForNow;
}

DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* ref, DNSServiceFlags /*flags*/,
                                     std::uint32_t interfaceIndex, const char* regtype,
                                     const char* domain, DNSServiceBrowseReply callback,
                                     void* context) {
    // The reference is set to null before any check, so a caller sees null after every parameter
    // error.
    if (ref == nullptr) return kDNSServiceErr_BadParam;
    *ref = nullptr;
    DnssdServiceType type;
    std::string parsedDomain;
    if (callback == nullptr || !DnssdParseServiceType(regtype, type) ||
        !DnssdParseDomain(domain, parsedDomain))
        return kDNSServiceErr_BadParam;
    // AvahiIfIndex is signed, so indexes above INT_MAX are refused before conversion.
    if (interfaceIndex > INT_MAX) return kDNSServiceErr_BadInterfaceIndex;

    std::string subtypeName;
    if (!type.subtype.empty()) {
        // The subtype is escaped so that a '.' inside it stays within one label. Example: subtype
        // "VornaE" with base "_netaudio-cmc._udp" gives "VornaE._sub._netaudio-cmc._udp.local".
        DnssdAppendEscapedLabel(type.subtype, subtypeName);
        subtypeName += "._sub." + type.base + "." + parsedDomain;
    }
    // The setup lambda stores what the posted closures read back from the reference: base type,
    // domain, reply and context. The start lambda returns false when avahi could not make the
    // browser. Both lambdas capture this function's locals by reference.
    return DnssdStartRef(
        ref,
        [&](DNSServiceRef r) {
            r->baseType = type.base;
            r->domain = parsedDomain;
            r->browseReply = callback;
            r->context = context;
        },
        [&](DNSServiceRef r) {
            const AvahiIfIndex interface = DnssdAvahiInterface(interfaceIndex);
            if (subtypeName.empty()) {
                // AVAHI_PROTO_INET limits results to IPv4. The reference itself is the user
                // pointer that OnService casts back.
                r->serviceBrowser = avahi_service_browser_new(
                    r->connection->client(), interface, AVAHI_PROTO_INET, type.base.c_str(),
                    parsedDomain.c_str(), AvahiLookupFlags(0), OnService, r);
                return r->serviceBrowser != nullptr;
            }
            r->recordBrowser = avahi_record_browser_new(
                r->connection->client(), interface, AVAHI_PROTO_INET, subtypeName.c_str(),
                AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_PTR, AvahiLookupFlags(0), OnSubtypePtr, r);
            return r->recordBrowser != nullptr;
        });
}
