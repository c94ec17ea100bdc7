#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>

#include "discovery/dnssd/dnssd.h"

struct AvahiClient;
struct AvahiThreadedPoll;

// The one link to avahi-daemon that every live reference shares: an avahi client on avahi's
// threaded poll. avahi's D-Bus traffic and our result gathering run on that poll's thread, so
// the daemon is served even while the DanteLock holder is busy; the results reach the callers
// through each reference's queue. The link goes when its last reference goes; after the daemon
// or the bus went away, the next call makes a fresh one.
class DnssdConnection {
  public:
    // The live connection, made when needed. Null, with the reason in `error`, when the daemon
    // cannot be reached (kDNSServiceErr_ServiceNotRunning for no daemon or no system bus).
    static std::shared_ptr<DnssdConnection> Acquire(DNSServiceErrorType* error);

    ~DnssdConnection();
    DnssdConnection(const DnssdConnection&) = delete;
    DnssdConnection& operator=(const DnssdConnection&) = delete;

    AvahiClient* client() const { return client_; }
    // Every avahi call from a caller's thread is made between lock() and unlock().
    void lock();
    void unlock();

    // References told about a lost daemon.
    void attach(DNSServiceRef ref);
    void detach(DNSServiceRef ref);

  private:
    DnssdConnection() = default;
    static void OnClientState(AvahiClient* client, int state, void* user);

    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    bool running_ = false;
    std::atomic<bool> failed_{false};
    std::mutex refsMutex_;
    std::set<DNSServiceRef> refs_;
};

// avahi's error numbers as DNS-SD error codes.
DNSServiceErrorType DnssdErrorFromAvahi(int avahiError);
