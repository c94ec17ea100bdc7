/*
 * Starts a DNS-SD record query on avahi and turns avahi's record events into query replies.
 * DNSServiceQueryRecord checks its arguments and hands DnssdStartRef two steps: one stores the
 * caller's callback and context on the reference, the other creates the record browser under the
 * poll's lock. OnRecord runs on avahi's thread for each event, copies what the reply needs and
 * queues a delivery, which the caller's thread then runs in DNSServiceProcessResult.
 * DNSServiceReconfirmRecord only checks its arguments and returns NoError when they pass.
 */
#include <avahi-client/lookup.h>

#include <climits>
#include <string>
#include <vector>

#include "discovery/dnssd/dnssd_names.h"
#include "discovery/dnssd/dnssd_start.h"

namespace {

void OnRecord(AvahiRecordBrowser* browser, AvahiIfIndex interface, AvahiProtocol /*protocol*/,
              AvahiBrowserEvent event, const char* name, uint16_t clazz, uint16_t type,
              const void* rdata, size_t size, AvahiLookupResultFlags /*flags*/, void* user) {
    auto* ref = static_cast<DNSServiceRef>(user);
    if (event == AVAHI_BROWSER_FAILURE) {
        DnssdRefPostError(
            ref, DnssdErrorFromAvahi(avahi_client_errno(avahi_record_browser_get_client(browser))));
        return;
    }
    if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
    // The reply's data length is a 16-bit field, so larger data is dropped; a null name, or no
    // data for a non-zero size, also gives no reply.
    if (name == nullptr || size > 0xFFFF || (size > 0 && rdata == nullptr)) return;
    std::string fullname(name);
    // Replies name the record with a trailing dot: "host.local" becomes "host.local.", while
    // "host.local." stays as it is.
    if (fullname.empty() || fullname.back() != '.') fullname += '.';
    const auto* bytes = static_cast<const std::uint8_t*>(rdata);
    // The copies are needed because the delivery runs later on the caller's thread, after avahi's
    // buffers for this event are gone.
    std::vector<std::uint8_t> data(bytes, bytes + size);
    // A removal reaches the caller as a reply without kDNSServiceFlagsAdd.
    const DNSServiceFlags flags = event == AVAHI_BROWSER_NEW ? kDNSServiceFlagsAdd : 0;
    const std::uint32_t index = DnssdInterfaceFromAvahi(interface);
    DnssdRefPost(ref, [=, data = std::move(data), fullname = std::move(fullname)](DNSServiceRef r) {
        r->queryReply(r, flags, index, kDNSServiceErr_NoError, fullname.c_str(), type, clazz,
                      static_cast<std::uint16_t>(data.size()), data.data(), 0, r->context);
    });
}

bool ValidRecordName(const char* fullname) {
    std::vector<std::string> labels;
    return fullname != nullptr && DnssdSplitName(fullname, labels);
}

}  // namespace

DNSServiceErrorType DNSServiceQueryRecord(DNSServiceRef* ref, DNSServiceFlags /*flags*/,
                                          std::uint32_t interfaceIndex, const char* fullname,
                                          std::uint16_t rrtype, std::uint16_t rrclass,
                                          DNSServiceQueryRecordReply callback, void* context) {
    if (ref == nullptr) return kDNSServiceErr_BadParam;
    *ref = nullptr;
    if (callback == nullptr || !ValidRecordName(fullname)) return kDNSServiceErr_BadParam;
    // avahi takes the interface as an int, so larger indexes could not be passed on unchanged.
    if (interfaceIndex > INT_MAX) return kDNSServiceErr_BadInterfaceIndex;
    return DnssdStartRef(
        ref,
        [&](DNSServiceRef r) {
            r->queryReply = callback;
            r->context = context;
        },
        [&](DNSServiceRef r) {
            r->recordBrowser = avahi_record_browser_new(
                r->connection->client(), DnssdAvahiInterface(interfaceIndex), AVAHI_PROTO_INET,
                fullname, rrclass, rrtype, AvahiLookupFlags(0), OnRecord, r);
            return r->recordBrowser != nullptr;
        });
}

DNSServiceErrorType DNSServiceReconfirmRecord(DNSServiceFlags /*flags*/,
                                              std::uint32_t interfaceIndex, const char* fullname,
                                              std::uint16_t /*rrtype*/, std::uint16_t /*rrclass*/,
                                              std::uint16_t rdlen, const void* rdata) {
    if (!ValidRecordName(fullname) || (rdlen > 0 && rdata == nullptr))
        return kDNSServiceErr_BadParam;
    if (interfaceIndex > INT_MAX) return kDNSServiceErr_BadInterfaceIndex;
    return kDNSServiceErr_NoError;
}
