#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "discovery/dnssd/dnssd.h"
#include "discovery/dnssd/dnssd_connection.h"

struct AvahiServiceBrowser;
struct AvahiServiceResolver;
struct AvahiRecordBrowser;

// One reference. avahi's callbacks (on avahi's thread) turn each result into a delivery and
// queue it; the descriptor, an eventfd, is readable while the queue is not empty; the caller's
// thread runs the deliveries in DNSServiceProcessResult.
struct DNSServiceRefOpaque {
    using Delivery = std::function<void(DNSServiceRef)>;

    std::shared_ptr<DnssdConnection> connection;
    int fd = -1;

    std::mutex queueMutex;
    std::deque<Delivery> queue;

    // Touched by the caller's thread only.
    bool delivering = false;
    bool freeAfterDelivery = false;
    bool allForNow = false;  // a browse: the daemon said its first answers are all in

    // What the reference runs (at most one of them).
    AvahiServiceBrowser* serviceBrowser = nullptr;
    AvahiRecordBrowser* recordBrowser = nullptr;
    AvahiServiceResolver* resolver = nullptr;

    // The reply's shape and the caller's callback.
    std::string baseType;  // without the trailing dot
    std::string domain;    // "local"
    DNSServiceBrowseReply browseReply = nullptr;
    DNSServiceResolveReply resolveReply = nullptr;
    DNSServiceQueryRecordReply queryReply = nullptr;
    void* context = nullptr;
};

// A reference with its descriptor, attached to `connection`; null when out of descriptors.
DNSServiceRef DnssdRefNew(std::shared_ptr<DnssdConnection> connection);
// Queues a delivery; called on avahi's thread.
void DnssdRefPost(DNSServiceRef ref, DNSServiceRefOpaque::Delivery delivery);
// Queues an error reply in the shape of the reference's callback.
void DnssdRefPostError(DNSServiceRef ref, DNSServiceErrorType error);
// avahi's interface index for a DNS-SD one (0: every interface).
int DnssdAvahiInterface(std::uint32_t interfaceIndex);
// DNS-SD's interface index for avahi's.
std::uint32_t DnssdInterfaceFromAvahi(int avahiInterface);
