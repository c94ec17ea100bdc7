/*
 * Keeps a watch on the SRV records of one service name through DNS-SD, plus at most one A query
 * for one SRV target. Each query's descriptor is registered with the EventLoop; when it is
 * readable, OnSocket has DNSServiceProcessResult deliver the replies to OnReply, which updates the
 * SRV list or the address and sets `changed`; OnSocket then calls the owner's function once.
 * ddm_mdns_query_service must succeed before ddm_mdns_query_address can, and ddm_mdns_stop drops
 * both queries and clears all kept state, so a new watch can then be started.
 */
#include "domains/discovery/ddm_mdns.h"

#include <algorithm>
#include <new>
#include <string>

#include "common/ignore_result.h"
#include "common/log.h"
#include "discovery/dnssd/dnssd.h"

namespace {

// One DNS-SD query. Its address is the context of the reply and socket callbacks, so it has to
// live inside the heap-allocated DdmMdns. `type` tells OnReply whether the reply is for SRV or A,
// and `fd` is -1 while nothing is watched.
struct RecordQuery {
    DdmMdns* owner = nullptr;
    std::uint16_t type = 0;
    DNSServiceRef ref = nullptr;
    int fd = -1;
};

}  // namespace

struct DdmMdns {
    EventLoop* loop = nullptr;
    RecordQuery query;         // SRV
    RecordQuery addressQuery;  // A of one SRV target
    std::string name;
    std::string addressName;
    DdmMdnsNotifyFn fn = nullptr;
    void* user = nullptr;
    bool running = false;
    // Set by OnReply when a reply altered the records or the address; cleared by OnSocket just
    // before the owner is told.
    bool changed = false;
    std::vector<DdmMdnsSrv> srv;
    std::uint32_t address = 0;
};

namespace {

// Adds an entry only when no equal one exists and removes only the first equal one. It returns
// whether the list changed, so a repeated announcement of a record already held does not count as
// a change.
template <typename List, typename Same>
bool AddOrRemove(List& list, bool add, typename List::value_type entry, Same same) {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return same(e, entry); });
    if (add) {
        if (it != list.end()) return false;
        list.push_back(std::move(entry));
        return true;
    }
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

void OnReply(DNSServiceRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
             DNSServiceErrorType error, const char*, std::uint16_t rrtype, std::uint16_t,
             std::uint16_t rdlen, const void* rdata, std::uint32_t, void* context) {
    auto* q = static_cast<RecordQuery*>(context);
    DdmMdns* m = q->owner;
    // An error reply is logged and changes nothing.
    if (error != kDNSServiceErr_NoError) {
        Log(LogLevel::Warning, "%s: error %d", "query_reply", static_cast<int>(error));
        return;
    }
    const bool add = (flags & kDNSServiceFlagsAdd) != 0;
    if (q->type == kDNSServiceType_A) {
        // The first address is kept: the connection goes to one of them, and a later removal
        // or another address does not move it.
        if (rrtype != kDNSServiceType_A || rdlen != 4 || !add || m->address != 0) return;
        const auto* b = static_cast<const std::uint8_t*>(rdata);
        m->address =
            std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
        // Bytes 192,168,1,20 give 0xC0A80114. An all-zero record leaves the address at 0, so
        // nobody is told and a later record can still be taken.
        m->changed = m->address != 0;
        return;
    }
    if (rrtype != kDNSServiceType_SRV) return;
    DdmMdnsSrv entry;
    entry.interfaceIndex = interfaceIndex;
    // A record that cannot be parsed is logged and dropped without touching the list.
    if (!ParseSrvRdata(static_cast<const std::uint8_t*>(rdata), rdlen, &entry.srv)) {
        Log(LogLevel::Warning, "%s: unreadable SRV record of %s", "query_reply", m->name.c_str());
        return;
    }
    // Equality covers the interface and every SRV field, so one target seen on two interfaces is
    // kept as two entries. `|=` keeps an earlier change in the same batch from being cleared.
    m->changed |= AddOrRemove(m->srv, add, entry, [](const auto& a, const auto& b) {
        return a.interfaceIndex == b.interfaceIndex && a.srv.port == b.srv.port &&
               a.srv.priority == b.srv.priority && a.srv.weight == b.srv.weight &&
               a.srv.target == b.srv.target;
    });
}

// Takes the replies waiting on the query's descriptor, then tells the owner once (the owner
// may stop the watch from there, so nothing of `q` is touched afterwards).
void OnSocket(EventLoop*, int, void* user) {
    auto* q = static_cast<RecordQuery*>(user);
    DdmMdns* m = q->owner;
    // OnReply runs from inside this call for the replies read from the descriptor.
    DNSServiceProcessResult(q->ref);
    // Once the watch is stopped, changes are not reported.
    if (!m->running || !m->changed) return;
    m->changed = false;
    if (m->fn) m->fn(m->user);
}

// Sets owner and type before the query exists, because OnReply reads them through the context. A
// refused query returns DNSSDFAIL. If the descriptor cannot be registered, the loop's error is
// returned and the query is released.
SdkError CreateQuery(DdmMdns* m, RecordQuery& q, std::uint16_t type, const std::string& name) {
    q.owner = m;
    q.type = type;
    const DNSServiceErrorType error =
        DNSServiceQueryRecord(&q.ref, kDNSServiceFlagsLongLivedQuery, kDNSServiceInterfaceIndexAny,
                              name.c_str(), type, kDNSServiceClass_IN, OnReply, &q);
    if (error != kDNSServiceErr_NoError) {
        q.ref = nullptr;
        Log(LogLevel::Warning, "%s(%p, \"%s\",%u,%p,%p): failed to create query: %d",
            "create_query", static_cast<void*>(m), name.c_str(), unsigned(type),
            reinterpret_cast<void*>(m->fn), m->user, static_cast<int>(error));
        return SdkError::DNSSDFAIL;
    }
    q.fd = DNSServiceRefSockFD(q.ref);
    const SdkError e = event_loop_add_socket(m->loop, q.fd, SocketReadiness::Read, OnSocket, &q);
    if (e != SdkError::SUCCESS) {
        // With ref null, DropQuery does nothing for this query later.
        DNSServiceRefDeallocate(q.ref);
        q.ref = nullptr;
        q.fd = -1;
    }
    return e;
}

// Does nothing without a query. The descriptor is taken off the loop before the reference that
// owns it is freed.
void DropQuery(DdmMdns* m, RecordQuery& q) {
    if (q.ref == nullptr) return;
    IgnoreResult(event_loop_remove_socket(m->loop, q.fd, SocketReadiness::Read),
                 "a socket that is not watched has nothing to remove");
    DNSServiceRefDeallocate(q.ref);
    q.ref = nullptr;
    q.fd = -1;
}

}  // namespace

SdkError ddm_mdns_new(EventLoop* loop, DdmMdns** out) {
    if (loop == nullptr || out == nullptr) return SdkError::INVALIDPARAMETER;
    *out = new (std::nothrow) DdmMdns;
    if (*out == nullptr) return SdkError::NOMEMORY;
    (*out)->loop = loop;
    return SdkError::SUCCESS;
}

void ddm_mdns_delete(DdmMdns* m) {
    if (m == nullptr) return;
    ddm_mdns_stop(m);
    delete m;
}

SdkError ddm_mdns_query_service(DdmMdns* m, const char* fullName, DdmMdnsNotifyFn fn, void* user) {
    if (m == nullptr) return SdkError::INVALIDPARAMETER;
    if (fullName == nullptr || fullName[0] == '\0') {
        Log(LogLevel::Warning, "%s: empty service name", "dt_dnssd_query_service");
        return SdkError::INVALIDPARAMETER;
    }
    // `running` is set only after the SRV query exists, so a failed attempt leaves the watch idle
    // and can be retried.
    if (m->running) return SdkError::ALREADY;
    m->name = fullName;
    m->fn = fn;
    m->user = user;
    m->srv.clear();
    m->address = 0;
    m->changed = false;
    const SdkError e = CreateQuery(m, m->query, kDNSServiceType_SRV, m->name);
    if (e != SdkError::SUCCESS) return e;
    m->running = true;
    return SdkError::SUCCESS;
}

void ddm_mdns_stop(DdmMdns* m) {
    if (m == nullptr) return;
    DropQuery(m, m->query);
    DropQuery(m, m->addressQuery);
    m->running = false;
    m->srv.clear();
    m->addressName.clear();
    m->address = 0;
    m->changed = false;
}

SdkError ddm_mdns_query_address(DdmMdns* m, const char* hostName) {
    if (m == nullptr || hostName == nullptr || hostName[0] == '\0')
        return SdkError::INVALIDPARAMETER;
    // An address query belongs to a running SRV watch and is dropped with it.
    if (!m->running) return SdkError::INVALIDSTATE;
    // Only one address query per watch; only ddm_mdns_stop ends it.
    if (m->addressQuery.ref != nullptr) return SdkError::ALREADY;
    m->addressName = hostName;
    m->address = 0;
    return CreateQuery(m, m->addressQuery, kDNSServiceType_A, m->addressName);
}

bool ddm_mdns_address_running(const DdmMdns* m) {
    return m != nullptr && m->addressQuery.ref != nullptr;
}

std::uint32_t ddm_mdns_address(const DdmMdns* m) {
    return m != nullptr ? m->address : 0;
}

bool ddm_mdns_running(const DdmMdns* m) {
    return m != nullptr && m->running;
}

// No null check here: `m` must be a live watch.
const std::vector<DdmMdnsSrv>& ddm_mdns_srv_records(const DdmMdns* m) {
    return m->srv;
}
