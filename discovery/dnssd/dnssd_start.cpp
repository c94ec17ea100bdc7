/*
 * Creates a reference in two steps around the poll's lock: fill stores plain fields before the
 * lock is taken, and start creates the avahi object while holding it.
 */
#include "discovery/dnssd/dnssd_start.h"

#include <avahi-client/client.h>

DNSServiceErrorType DnssdStartRef(DNSServiceRef* out,
                                  const std::function<void(DNSServiceRef)>& fill,
                                  const std::function<bool(DNSServiceRef)>& start) {
    *out = nullptr;
    DNSServiceErrorType error = kDNSServiceErr_NoError;
    std::shared_ptr<DnssdConnection> connection = DnssdConnection::Acquire(&error);
    if (!connection) return error;
    DNSServiceRef ref = DnssdRefNew(connection);
    if (ref == nullptr) return kDNSServiceErr_NoMemory;
    fill(ref);
    connection->lock();
    const bool started = start(ref);
    // avahi's errno is read while the lock is still held, so it belongs to the failed start.
    const int avahiError = started ? 0 : avahi_client_errno(connection->client());
    connection->unlock();
    if (!started) {
        DNSServiceRefDeallocate(ref);
        const DNSServiceErrorType mapped = DnssdErrorFromAvahi(avahiError);
        // A failure with no avahi error still returns Unknown, so a failed start never reports
        // success.
        return mapped == kDNSServiceErr_NoError ? kDNSServiceErr_Unknown : mapped;
    }
    *out = ref;
    return kDNSServiceErr_NoError;
}
