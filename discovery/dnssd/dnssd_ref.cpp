/*
 * Holds a reference's queue between threads: avahi's thread posts deliveries, an eventfd signals
 * the caller, and the caller's thread takes and runs them. DnssdRefPost writes to the eventfd only
 * when the queue goes from empty to non-empty, and DNSServiceProcessResult reads it while taking
 * the whole queue, so the counter stays at zero or one and the descriptor is readable exactly
 * while deliveries wait. DNSServiceRefDeallocate may be called from inside a delivery; the
 * delivering flag then leaves the delete to ProcessResult.
 */
#include "discovery/dnssd/dnssd_ref.h"

#include <avahi-client/lookup.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

DNSServiceRef DnssdRefNew(std::shared_ptr<DnssdConnection> connection) {
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return nullptr;
    auto* ref = new DNSServiceRefOpaque();
    ref->fd = fd;
    ref->connection = std::move(connection);
    ref->connection->attach(ref);
    return ref;
}

void DnssdRefPost(DNSServiceRef ref, DNSServiceRefOpaque::Delivery delivery) {
    std::lock_guard<std::mutex> guard(ref->queueMutex);
    const bool wasEmpty = ref->queue.empty();
    ref->queue.push_back(std::move(delivery));
    if (wasEmpty) {
        const std::uint64_t one = 1;
        // Cannot fail short of a counter overflow, which the drain in ProcessResult prevents.
        [[maybe_unused]] ssize_t n = write(ref->fd, &one, sizeof one);
    }
}

void DnssdRefPostError(DNSServiceRef ref, DNSServiceErrorType error) {
    DnssdRefPost(ref, [error](DNSServiceRef r) {
        // The error goes to whichever of the three callbacks the reference holds, with empty
        // strings and zeros in place of results.
        if (r->browseReply)
            r->browseReply(r, 0, 0, error, "", "", "", r->context);
        else if (r->resolveReply)
            r->resolveReply(r, 0, 0, error, "", "", 0, 0, nullptr, r->context);
        else if (r->queryReply)
            r->queryReply(r, 0, 0, error, "", 0, 0, 0, nullptr, 0, r->context);
    });
}

int DnssdAvahiInterface(std::uint32_t interfaceIndex) {
    // The callers reject indexes above INT_MAX, so the cast keeps the value.
    return interfaceIndex == kDNSServiceInterfaceIndexAny ? AVAHI_IF_UNSPEC
                                                          : static_cast<int>(interfaceIndex);
}

std::uint32_t DnssdInterfaceFromAvahi(int avahiInterface) {
    return avahiInterface < 0 ? 0 : static_cast<std::uint32_t>(avahiInterface);
}

int DNSServiceRefSockFD(DNSServiceRef ref) {
    return ref == nullptr ? -1 : ref->fd;
}

DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef ref) {
    if (ref == nullptr || ref->fd < 0) return kDNSServiceErr_BadReference;
    std::deque<DNSServiceRefOpaque::Delivery> ready;
    {
        std::lock_guard<std::mutex> guard(ref->queueMutex);
        ready.swap(ref->queue);
        std::uint64_t count = 0;
        // Reading resets the eventfd's counter to zero; with nothing written, a read on this
        // non-blocking eventfd just fails with EAGAIN.
        [[maybe_unused]] ssize_t n = read(ref->fd, &count, sizeof count);
    }
    ref->delivering = true;
    // Deliveries run outside the queue lock, so a callback may post or deallocate; once one
    // deallocates this reference, the rest are dropped.
    for (auto& delivery : ready) {
        delivery(ref);
        if (ref->freeAfterDelivery) break;
    }
    ref->delivering = false;
    if (ref->freeAfterDelivery) delete ref;
    return kDNSServiceErr_NoError;
}

void DNSServiceRefDeallocate(DNSServiceRef ref) {
    // During a delivery after a deallocation the reference still exists with fd at -1, so a
    // repeated call from the same callback returns here.
    if (ref == nullptr || ref->fd < 0) return;
    // Once the avahi objects are freed (under the poll's lock) and the reference is detached,
    // nothing on avahi's thread can queue for it any more.
    ref->connection->lock();
    if (ref->serviceBrowser) avahi_service_browser_free(ref->serviceBrowser);
    if (ref->recordBrowser) avahi_record_browser_free(ref->recordBrowser);
    if (ref->resolver) avahi_service_resolver_free(ref->resolver);
    ref->connection->unlock();
    ref->serviceBrowser = nullptr;
    ref->recordBrowser = nullptr;
    ref->resolver = nullptr;
    ref->connection->detach(ref);
    close(ref->fd);
    ref->fd = -1;
    {
        std::lock_guard<std::mutex> guard(ref->queueMutex);
        ref->queue.clear();
    }
    // The last reference takes the link to the daemon (and its thread) with it.
    ref->connection.reset();
    // Inside ProcessResult's loop the reference is still in use, so ProcessResult deletes it after
    // the current delivery returns.
    if (ref->delivering)
        ref->freeAfterDelivery = true;
    else
        delete ref;
}
