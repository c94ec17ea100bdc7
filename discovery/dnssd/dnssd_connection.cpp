/*
 * Keeps one current avahi client, shared through a weak pointer. Acquire hands it out while it has
 * not failed; otherwise it builds a new threaded poll and client and starts the poll's thread. A
 * connection lives as long as some reference holds its shared pointer, and its destructor stops
 * the thread before freeing the client and the poll. When avahi reports a client failure, the
 * connection is marked failed so the next Acquire replaces it, and every attached reference is
 * posted ServiceNotRunning. The file also maps avahi error numbers to DNS-SD codes and gives each
 * code a text.
 */
#include "discovery/dnssd/dnssd_connection.h"

#include <avahi-client/client.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include <cstdio>

#include "discovery/dnssd/dnssd_ref.h"

namespace {

// g_current is weak, so the global alone never keeps a connection alive. The mutex makes
// concurrent Acquire calls share one new connection rather than each making their own.
std::mutex g_currentMutex;
std::weak_ptr<DnssdConnection> g_current;

}  // namespace

std::shared_ptr<DnssdConnection> DnssdConnection::Acquire(DNSServiceErrorType* error) {
    std::lock_guard<std::mutex> guard(g_currentMutex);
    // A failed connection is not handed out again, but references that already hold it keep it
    // until they let go.
    if (auto current = g_current.lock(); current && !current->failed_) return current;

    std::shared_ptr<DnssdConnection> connection(new DnssdConnection());
    connection->poll_ = avahi_threaded_poll_new();
    if (connection->poll_ == nullptr) {
        *error = kDNSServiceErr_NoMemory;
        return nullptr;
    }
    // The client is made before the poll's thread runs, so its first state callbacks come on
    // this thread and nothing else touches it yet. Without a daemon (or a bus) this fails at
    // once rather than waiting for one to appear.
    int avahiError = 0;
    connection->client_ = avahi_client_new(
        avahi_threaded_poll_get(connection->poll_), AvahiClientFlags(0),
        [](AvahiClient* c, AvahiClientState s, void* u) { OnClientState(c, s, u); },
        connection.get(), &avahiError);
    if (connection->client_ == nullptr) {
        *error = DnssdErrorFromAvahi(avahiError);
        std::fprintf(stderr, "DNSService: cannot reach the system's DNS-SD service: %s (%s)\n",
                     DNSServiceErrorText(*error), avahi_strerror(avahiError));
        return nullptr;
    }
    // On every early return the local shared pointer is the only owner, so the destructor frees
    // what was made. Because running_ is still false, it does not stop a thread that never
    // started.
    if (avahi_threaded_poll_start(connection->poll_) < 0) {
        *error = kDNSServiceErr_NoMemory;
        return nullptr;
    }
    // running_ is set only once the thread is running. g_current is published last, after nothing
    // else can fail.
    connection->running_ = true;
    g_current = connection;
    *error = kDNSServiceErr_NoError;
    return connection;
}

DnssdConnection::~DnssdConnection() {
    // The poll thread is stopped first, so the client and the poll are freed while that thread is
    // not running.
    if (running_) avahi_threaded_poll_stop(poll_);
    if (client_ != nullptr) avahi_client_free(client_);
    if (poll_ != nullptr) avahi_threaded_poll_free(poll_);
}

void DnssdConnection::lock() {
    // Holding the poll's lock keeps avahi's thread out while a caller's thread calls into avahi.
    avahi_threaded_poll_lock(poll_);
}

void DnssdConnection::unlock() {
    avahi_threaded_poll_unlock(poll_);
}

void DnssdConnection::attach(DNSServiceRef ref) {
    std::lock_guard<std::mutex> guard(refsMutex_);
    // refs_ has its own mutex because attach and detach come from callers' threads while
    // OnClientState may walk the set from avahi's side.
    refs_.insert(ref);
}

void DnssdConnection::detach(DNSServiceRef ref) {
    std::lock_guard<std::mutex> guard(refsMutex_);
    refs_.erase(ref);
}

void DnssdConnection::OnClientState(AvahiClient* /*client*/, int state, void* user) {
    // Only FAILURE matters here; every other client state is ignored.
    if (state != AVAHI_CLIENT_FAILURE) return;
    // The daemon went away or dropped us: every live reference hears of it once, and the next
    // call starts afresh.
    auto* self = static_cast<DnssdConnection*>(user);
    // failed_ is atomic because Acquire reads it from a caller's thread. It is set before the
    // errors are posted, so a reference reacting to its error gets a fresh connection from
    // Acquire.
    self->failed_ = true;
    std::lock_guard<std::mutex> guard(self->refsMutex_);
    for (DNSServiceRef ref : self->refs_) DnssdRefPostError(ref, kDNSServiceErr_ServiceNotRunning);
}

DNSServiceErrorType DnssdErrorFromAvahi(int avahiError) {
    // Daemon, bus and disconnect errors all become ServiceNotRunning, and every invalid-input
    // error becomes BadParam. Anything not listed becomes Unknown; for example,
    // AVAHI_ERR_DISCONNECTED gives kDNSServiceErr_ServiceNotRunning.
    switch (avahiError) {
        case AVAHI_OK:
            return kDNSServiceErr_NoError;
        case AVAHI_ERR_NO_DAEMON:
        case AVAHI_ERR_DBUS_ERROR:
        case AVAHI_ERR_DISCONNECTED:
            return kDNSServiceErr_ServiceNotRunning;
        case AVAHI_ERR_NO_MEMORY:
            return kDNSServiceErr_NoMemory;
        case AVAHI_ERR_TIMEOUT:
            return kDNSServiceErr_Timeout;
        case AVAHI_ERR_NOT_FOUND:
            return kDNSServiceErr_NoSuchRecord;
        case AVAHI_ERR_INVALID_INTERFACE:
            return kDNSServiceErr_BadInterfaceIndex;
        case AVAHI_ERR_INVALID_HOST_NAME:
        case AVAHI_ERR_INVALID_DOMAIN_NAME:
        case AVAHI_ERR_INVALID_SERVICE_NAME:
        case AVAHI_ERR_INVALID_SERVICE_TYPE:
        case AVAHI_ERR_INVALID_SERVICE_SUBTYPE:
        case AVAHI_ERR_INVALID_RECORD:
        case AVAHI_ERR_INVALID_DNS_CLASS:
        case AVAHI_ERR_INVALID_DNS_TYPE:
        case AVAHI_ERR_INVALID_FLAGS:
        case AVAHI_ERR_INVALID_ARGUMENT:
            return kDNSServiceErr_BadParam;
        case AVAHI_ERR_BAD_STATE:
            return kDNSServiceErr_BadState;
        default:
            return kDNSServiceErr_Unknown;
    }
}

const char* DNSServiceErrorText(DNSServiceErrorType error) {
    // Codes with no case here, such as Unknown, BadFlags and NotInitialized, fall to the generic
    // text.
    switch (error) {
        case kDNSServiceErr_NoError:
            return "no error";
        case kDNSServiceErr_ServiceNotRunning:
            return "the system's DNS-SD service (avahi-daemon) is not running";
        case kDNSServiceErr_NoMemory:
            return "out of memory";
        case kDNSServiceErr_BadParam:
            return "invalid argument";
        case kDNSServiceErr_BadReference:
            return "invalid reference";
        case kDNSServiceErr_BadState:
            return "the DNS-SD service is not ready";
        case kDNSServiceErr_BadInterfaceIndex:
            return "invalid interface index";
        case kDNSServiceErr_NoSuchName:
            return "no such name";
        case kDNSServiceErr_NoSuchRecord:
            return "no such record";
        case kDNSServiceErr_Timeout:
            return "timed out";
        case kDNSServiceErr_Unsupported:
            return "not supported";
        default:
            return "DNS-SD error";
    }
}
