/*
 * Finds a Domain Manager's host and port from the SRV record of the DDM client service. It asks by
 * unicast DNS through the bound interface's DNS server and falls back to multicast DNS on the
 * local link. One retry timer drives the rounds: a unicast query gets 5 seconds (kLookup), then
 * the multicast query starts and a 10-second wait (kWaiting) ends in a new unicast query, until an
 * answer arrives or the discovery is stopped. The first usable answer from either path goes
 * through Accept, which stops both lookups and hands host, port and any known address to the owner
 * from a zero-delay timer. The interface index and environment are read on each unicast round.
 */
#include "domains/discovery/ddm_discovery.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/ignore_result.h"
#include "common/log.h"
#include "dante/runtime/interface_list.h"
#include "discovery/unicast_dns/nslookup.h"
#include "domains/discovery/ddm_discovery_testing.h"
#include "domains/discovery/ddm_mdns.h"

namespace {

constexpr const char* kServiceName = "default._dante-ddm-c._tcp";
constexpr std::uint16_t kTypeSrv = 33;
constexpr EventTime kLookupTimeout{5, 0};
constexpr EventTime kRetryWait{10, 0};
// How long the address of a multicast answer's host is waited for before the answer is handed
// over without it (its name is then resolved the ordinary way, as a unicast answer's is).
constexpr EventTime kAddressWait{2, 0};

// kComplete is set by an accepted answer or by a stop; ddm_discovery_state reports the raw value.
enum State : unsigned { kIdle = 0, kLookup = 1, kWaiting = 2, kComplete = 3 };
enum MdnsState : int { kMdnsIdle = 0, kMdnsRunning = 1, kMdnsAnswered = 2, kMdnsStopped = 3 };

}  // namespace

struct ddm_discovery {
    DanteRuntime* runtime = nullptr;
    EventLoop* loop = nullptr;
    unsigned interfaceIndex = 0;
    // The service name with a trailing dot, rebuilt by each start. The unicast query appends the
    // interface's DNS suffix, and the multicast query appends "local".
    char name[256] = {};
    std::uint16_t recordType = kTypeSrv;
    unsigned state = kIdle;
    // Shared by the 5-second lookup timeout and the 10-second wait; RetryDnsLookup tells them
    // apart by state.
    EventTimer* timer = nullptr;
    NslookupClient* dns = nullptr;
    bool dnsServerSet = false;
    std::uint32_t dnsServer = 0;  // host byte order
    std::uint16_t dnsPort = kNslookupDnsPort;
    // The slot of the outstanding unicast query, or -1 when there is none.
    int pendingSlot = -1;
    DdmMdns* mdns = nullptr;
    int mdnsState = kMdnsIdle;
    // Set by Accept so that a later answer from either path is dropped; start clears it.
    bool done = false;
    // The accepted answer, handed over from a timer of its own so that the owner may delete the
    // discovery from its callback (never from inside the DNS clients' own callbacks).
    EventTimer* deliverTimer = nullptr;
    std::string answerHost;
    std::uint16_t answerPort = 0;
    std::uint32_t answerAddress = 0;
    // A multicast answer whose host's address is being asked for.
    EventTimer* addressTimer = nullptr;
    std::string mdnsTarget;
    std::uint16_t mdnsPort = 0;
    DdmDiscoveryAnswerFn fn = nullptr;
    void* owner = nullptr;
    // When set, interfaces are listed from env instead of from the system.
    bool hasEnv = false;
    InterfaceEnv env;
};

struct ddm_client_url_discovery {
    ddm_discovery* d = nullptr;
};

namespace {

const char* TypeName(std::uint16_t type) {
    switch (type) {
        case 1:
            return "A";
        case 12:
            return "PTR";
        case 16:
            return "TXT";
        case 33:
            return "SRV";
        default:
            return "?";
    }
}

void Warn(const char* op, const char* format, SdkError e) {
    Log(LogLevel::Warning, format, op, SdkErrorText(e).c_str());
}

// Can be called any number of times; only an outstanding query is cancelled.
void CancelPending(ddm_discovery* d) {
    if (d->pendingSlot < 0) return;
    nslookup_cancel_query(d->dns, d->pendingSlot);
    d->pendingSlot = -1;
}

void MarkDnsComplete(ddm_discovery* d) {
    Log(LogLevel::Info, "%s: DDM DNS discovery complete\n", "ddm_discovery_mark_dns_complete");
    // Without this, a pending timeout or wait would start another lookup round after the discovery
    // has ended.
    event_timer_cancel(d->timer);
    d->state = kComplete;
}

void OnDeliver(EventLoop*, EventTimer*, void* user) {
    auto* d = static_cast<ddm_discovery*>(user);
    // The host is copied because the owner may delete d inside the callback, which would free
    // answerHost while its text is still in use.
    const std::string host = d->answerHost;
    // The owner may stop and delete the discovery here: nothing of it is touched afterwards.
    if (d->fn) d->fn(d->owner, host.c_str(), d->answerPort, d->answerAddress);
}

// The first usable SRV answer ends the discovery. An answer without a target or with port 0
// names no Domain Manager: it is passed over and the lookups go on, so that the owner is never
// left waiting for an answer that will not come.
void Accept(ddm_discovery* d, const char* op, std::string target, std::uint16_t port,
            std::uint32_t address = 0) {
    if (d->done) return;
    // "ddm.local." becomes "ddm.local".
    if (!target.empty() && target.back() == '.') target.pop_back();
    if (target.empty() || port == 0) {
        Log(LogLevel::Info, "%s: ignoring SRV answer \"%s\" port %u\n", op, target.c_str(),
            unsigned(port));
        return;
    }
    d->done = true;
    MarkDnsComplete(d);
    CancelPending(d);
    ddm_mdns_stop(d->mdns);
    d->mdnsState = kMdnsStopped;
    event_timer_cancel(d->addressTimer);
    d->answerHost = std::move(target);
    d->answerPort = port;
    // Address 0 means the owner must resolve the name itself.
    d->answerAddress = address;
    // Delivery is deferred to the loop so that the callback never runs inside a DNS client's own
    // callback.
    IgnoreResult(event_timer_arm(d->deliverTimer, EventTime{0, 0}),
                 "a live timer of our own fails to arm only without memory");
}

// A multicast answer names a host in ".local", which the system resolver need not know: its
// address is asked for through the same DNS-SD service, and the answer is handed over with it.
void OnMdnsAnswer(void* user) {
    auto* d = static_cast<ddm_discovery*>(user);
    const char* op = "ddm_discovery_mdns_answer";
    if (d->mdnsState == kMdnsStopped || d->done) return;
    // The second stage: the address query for the saved target has answered.
    if (const std::uint32_t address = ddm_mdns_address(d->mdns); address != 0) {
        Accept(d, op, d->mdnsTarget, d->mdnsPort, address);
        return;
    }
    // The address query is still running; either its answer or the 2-second timer ends the wait.
    if (ddm_mdns_address_running(d->mdns)) return;
    const std::vector<DdmMdnsSrv>& records = ddm_mdns_srv_records(d->mdns);
    if (records.empty()) return;
    d->mdnsState = kMdnsAnswered;
    const SrvRdata& srv = records.front().srv;
    // A record without a target or a port, or an address query that cannot start, goes straight to
    // Accept. An unusable record is passed over there, and a usable one is delivered without an
    // address.
    if (srv.target.empty() || srv.port == 0 ||
        ddm_mdns_query_address(d->mdns, srv.target.c_str()) != SdkError::SUCCESS) {
        Accept(d, op, srv.target, srv.port);
        return;
    }
    d->mdnsTarget = srv.target;
    d->mdnsPort = srv.port;
    // If no address arrives within kAddressWait, OnAddressWaitOver delivers the saved target
    // without one.
    IgnoreResult(event_timer_arm(d->addressTimer, kAddressWait),
                 "a live timer of our own fails to arm only without memory");
}

void OnAddressWaitOver(EventLoop*, EventTimer*, void* user) {
    auto* d = static_cast<ddm_discovery*>(user);
    // mdnsTarget is empty after a stop or a new start, so a stale expiry delivers nothing.
    if (d->done || d->mdnsTarget.empty()) return;
    Log(LogLevel::Info, "%s: no address for %s, its name is resolved when connecting\n",
        "ddm_discovery_mdns_answer", d->mdnsTarget.c_str());
    Accept(d, "ddm_discovery_mdns_answer", d->mdnsTarget, d->mdnsPort);
}

SdkError MdnsRun(ddm_discovery* d) {
    const char* op = "ddm_discovery_mdns_run";
    // A running query is kept across retry rounds rather than started anew.
    if (ddm_mdns_running(d->mdns)) {
        Log(LogLevel::Debug, "%s: mDNS lookup in progress not restarting\n", op);
        return SdkError::SUCCESS;
    }
    // The name already ends in ".", so this gives "default._dante-ddm-c._tcp.local".
    const std::string name = std::string(d->name) + "local";
    Log(LogLevel::Debug, "%s: Searching for mDNS record %s\n", op, name.c_str());
    const SdkError e = ddm_mdns_query_service(d->mdns, name.c_str(), OnMdnsAnswer, d);
    if (e != SdkError::SUCCESS) {
        Log(LogLevel::Warning, "%s: Failed to initialise dnssd query\n", op);
        return e;
    }
    d->mdnsState = kMdnsRunning;
    return SdkError::SUCCESS;
}

SdkError StartWaitTimer(ddm_discovery* d) {
    const char* op = "start_wait_timer";
    d->state = kWaiting;
    Log(LogLevel::Debug, "%s: DDM discovery DNS lookup wait for 10s\n", op);
    const SdkError e = event_timer_arm(d->timer, kRetryWait);
    if (e != SdkError::SUCCESS)
        Warn(op, "%s: Unable to set DDM discovery DNS lookup timeout: %s\n", e);
    return e;
}

void StartMdnsAndWait(ddm_discovery* d, const char* op) {
    const SdkError e = MdnsRun(d);
    // A failure is only logged; the wait timer still brings the next unicast round.
    if (e != SdkError::SUCCESS) Warn(op, "%s: Unable to start mDNS SRV lookup: %s\n", e);
}

void OnDnsAnswer(void* user, int errorCode, const NslookupRecord* record) {
    auto* d = static_cast<ddm_discovery*>(user);
    if (d->done) return;
    // Any DNS error starts the multicast query at once. The 5-second timer stays armed, and when
    // it fires in kLookup it starts the wait.
    if (errorCode != 0) {
        Log(LogLevel::Debug, "%s: DNS error %d, trying mDNS\n", "ddm_discovery_dns_answer",
            errorCode);
        StartMdnsAndWait(d, "ddm_discovery_dns_answer");
        return;
    }
    // A null or non-SRV record is ignored, and the lookup timeout still runs.
    if (record != nullptr && record->type == kTypeSrv)
        Accept(d, "ddm_discovery_dns_answer", record->target, record->port);
}

SdkError FindInterface(ddm_discovery* d, InterfaceRecord* out) {
    if (!d->hasEnv) return aud_interface_find_by_index(d->interfaceIndex, out);
    std::vector<InterfaceRecord> list;
    const SdkError e = aud_interface_list_with_env(&d->env, &list);
    return e != SdkError::SUCCESS ? e : aud_interface_find_by_index(list, d->interfaceIndex, out);
}

// Points the DNS client at `server`; the first time this makes its socket.
SdkError UseDnsServer(ddm_discovery* d, const char* op, std::uint32_t server) {
    if (d->dnsServerSet) {
        Log(LogLevel::Debug, "%s: Updating DNS address to %x\n", op, server);
        // Setting the same server again does nothing; the log line comes before this check.
        if (server == d->dnsServer) return SdkError::SUCCESS;
        const SdkError e = nslookup_set_server(d->dns, htonl(server), d->dnsPort);
        if (e != SdkError::SUCCESS)
            Warn(op, "%s: Unable to set DNS server address: %s\n", e);
        else
            d->dnsServer = server;
        return e;
    }
    Log(LogLevel::Debug, "%s: Setting DNS address to %x\n", op, server);
    const SdkError e = nslookup_set_server(d->dns, htonl(server), d->dnsPort);
    if (e != SdkError::SUCCESS) {
        Warn(op, "%s: Unable to initialize nslookup: %s\n", e);
        return e;
    }
    d->dnsServerSet = true;
    d->dnsServer = server;
    return SdkError::SUCCESS;
}

SdkError LookupDns(ddm_discovery* d) {
    const char* op = "lookup_dns";
    // A new round replaces the one in progress, so its timer must not fire into the new state.
    if (d->state == kLookup || d->state == kWaiting) {
        Log(LogLevel::Debug, "%s: DDM lookup query in progress (state %u), restarting", op,
            d->state);
        event_timer_cancel(d->timer);
    }
    CancelPending(d);
    InterfaceRecord iface;
    SdkError e = FindInterface(d, &iface);
    if (e != SdkError::SUCCESS) {
        Warn(op, "%s: Unable to get interface: %s\n", e);
        return e;
    }
    // Without a DNS server there is nobody to ask by unicast (a query to 0.0.0.0 would reach
    // this computer's own resolver): the multicast query goes at once.
    if (iface.dnsServer == 0) {
        Warn(op, "%s: Unable to add DNS query: %s\n", SdkError::DESTADDRREQ);
    } else {
        e = UseDnsServer(d, op, iface.dnsServer);
        if (e != SdkError::SUCCESS) return e;
        std::string query = d->name;
        // The suffix is appended straight after the name's trailing dot.
        if (!iface.dnsSuffix.empty()) query += iface.dnsSuffix;
        Log(LogLevel::Debug, "%s: Searching for DNS %s %s\n", op, TypeName(d->recordType),
            query.c_str());
        // The state stays kIdle until the timeout is armed; if the query cannot be added, the
        // fallback below sets kWaiting.
        d->state = kIdle;
        int slot = -1;
        e = nslookup_add_query(d->dns, query.c_str(), d->recordType, OnDnsAnswer, d, &slot);
        if (e == SdkError::SUCCESS) {
            d->pendingSlot = slot;
            e = event_timer_arm(d->timer, kLookupTimeout);
            if (e != SdkError::SUCCESS) {
                Warn(op, "%s: Unable to set DNS lookup timeout: %s\n", e);
                return e;
            }
            d->state = kLookup;
            return SdkError::SUCCESS;
        }
        Warn(op, "%s: Unable to add DNS query: %s\n", e);
    }
    // Reached when there is no DNS server or the query could not be added: multicast starts and
    // the wait leads to the next unicast try.
    StartMdnsAndWait(d, op);
    return StartWaitTimer(d);
}

void RetryDnsLookup(EventLoop*, EventTimer*, void* user) {
    auto* d = static_cast<ddm_discovery*>(user);
    const char* op = "retry_dns_lookup";
    Log(LogLevel::Debug, "%s: DDM discovery DNS lookup timer expired\n", op);
    // kWaiting means the 10-second wait is over and a new unicast round begins. Any other state
    // here means the 5-second lookup went unanswered.
    if (d->state == kWaiting) {
        d->state = kIdle;
        const SdkError e = LookupDns(d);
        if (e == SdkError::SUCCESS) return;
        Warn(op, "%s: Unable to re-start DDM discovery DNS SRV lookup: %s\n", e);
        // An interface that lost its address (or any other failed step) must not end the
        // discovery for good: the multicast query goes on and the unicast lookup is tried
        // again after the next wait.
        StartMdnsAndWait(d, op);
        IgnoreResult(StartWaitTimer(d), "a timer that cannot be armed is logged there");
        return;
    }
    // The unicast lookup timed out: the wait starts and multicast is tried alongside it.
    IgnoreResult(StartWaitTimer(d), "a timer that cannot be armed is logged there");
    StartMdnsAndWait(d, op);
}

void Stop(ddm_discovery* d) {
    Log(LogLevel::Debug, "%s: Stopping discovery\n", "ddm_discovery_stop");
    MarkDnsComplete(d);
    CancelPending(d);
    // Both lookups and every pending delivery are stopped, so no callback reaches the owner after
    // this.
    ddm_mdns_stop(d->mdns);
    d->mdnsState = kMdnsStopped;
    event_timer_cancel(d->deliverTimer);
    event_timer_cancel(d->addressTimer);
    d->mdnsTarget.clear();
}

void Delete(ddm_discovery* d) {
    if (d == nullptr) return;
    // Stop runs only when the retry timer was made; New also calls this for objects it built only
    // in part.
    if (d->timer) Stop(d);
    nslookup_delete(d->dns);
    ddm_mdns_delete(d->mdns);
    event_timer_delete(d->timer);
    event_timer_delete(d->deliverTimer);
    event_timer_delete(d->addressTimer);
    delete d;
}

SdkError New(DanteRuntime* runtime, DdmDiscoveryAnswerFn fn, void* owner, ddm_discovery** out) {
    const char* op = "ddm_discovery_new";
    auto* d = new (std::nothrow) ddm_discovery;
    if (d == nullptr) {
        Log(LogLevel::Error, "%s: Error creating proxy lookup\n", op);
        return SdkError::NOMEMORY;
    }
    d->runtime = runtime;
    d->loop = dante_runtime_event_loop(runtime);
    d->fn = fn;
    d->owner = owner;
    SdkError e = nslookup_new(d->loop, &d->dns);
    if (e != SdkError::SUCCESS) {
        Log(LogLevel::Error, "%s: failed to allocate nslookup\n", op);
        // Partial construction is undone by Delete; the clients and timers not yet made are null.
        Delete(d);
        return e;
    }
    e = event_timer_new(d->loop, RetryDnsLookup, d, &d->timer);
    if (e == SdkError::SUCCESS) e = event_timer_new(d->loop, OnDeliver, d, &d->deliverTimer);
    if (e == SdkError::SUCCESS)
        e = event_timer_new(d->loop, OnAddressWaitOver, d, &d->addressTimer);
    if (e != SdkError::SUCCESS) {
        Log(LogLevel::Error, "%s: failed to allocate DNS lookup timer: %s\n", op,
            SdkErrorText(e).c_str());
        Delete(d);
        return e;
    }
    e = ddm_mdns_new(d->loop, &d->mdns);
    if (e != SdkError::SUCCESS) {
        Log(LogLevel::Error, "%s: Failed to initialise dnssd: %d\n", "ddm_discovery_mdns_new",
            SdkErrorValue(e));
        Log(LogLevel::Error, "%s: failed to allocate mDNS discovery: %s\n", op,
            SdkErrorText(e).c_str());
        Delete(d);
        return e;
    }
    *out = d;
    return SdkError::SUCCESS;
}

}  // namespace

SdkError ddm_client_url_discovery_new(DanteRuntime* runtime, ddm_client_url_discovery** out,
                                      DdmDiscoveryAnswerFn fn, void* owner) {
    if (out == nullptr) return SdkError::INVALIDPARAMETER;
    *out = nullptr;
    if (runtime == nullptr || dante_runtime_event_loop(runtime) == nullptr || fn == nullptr)
        return SdkError::INVALIDPARAMETER;
    auto* wrapper = new (std::nothrow) ddm_client_url_discovery;
    if (wrapper == nullptr) {
        Log(LogLevel::Error, "%s: Unable to create DDM path discovery\n",
            "ddm_client_url_discovery_new");
        return SdkError::NOMEMORY;
    }
    const SdkError e = New(runtime, fn, owner, &wrapper->d);
    if (e != SdkError::SUCCESS) {
        // New has already freed the inner object on failure, so only the wrapper is left.
        delete wrapper;
        return e;
    }
    *out = wrapper;
    return SdkError::SUCCESS;
}

SdkError ddm_client_url_discovery_bind(ddm_client_url_discovery* w, unsigned interfaceIndex) {
    if (w == nullptr) return SdkError::INVALIDPARAMETER;
    w->d->interfaceIndex = interfaceIndex;
    return SdkError::SUCCESS;
}

SdkError ddm_client_url_discovery_start(ddm_client_url_discovery* w) {
    if (w == nullptr) return SdkError::INVALIDPARAMETER;
    ddm_discovery* d = w->d;
    // "default._dante-ddm-c._tcp." is rebuilt on each start.
    std::snprintf(d->name, sizeof(d->name), "%s.", kServiceName);
    d->recordType = kTypeSrv;
    d->done = false;
    // A delivery or address wait left from an earlier run must not reach the owner in this one.
    event_timer_cancel(d->deliverTimer);
    event_timer_cancel(d->addressTimer);
    d->mdnsTarget.clear();
    // Only a stopped multicast state is reset; a running query is kept and reused by MdnsRun.
    if (d->mdnsState == kMdnsStopped) d->mdnsState = kMdnsIdle;
    return LookupDns(d);
}

SdkError ddm_client_url_discovery_stop(ddm_client_url_discovery* w) {
    if (w == nullptr) return SdkError::INVALIDPARAMETER;
    Stop(w->d);
    return SdkError::SUCCESS;
}

SdkError ddm_client_url_discovery_delete(ddm_client_url_discovery* w) {
    // Deleting null is accepted and succeeds.
    if (w == nullptr) return SdkError::SUCCESS;
    Delete(w->d);
    delete w;
    return SdkError::SUCCESS;
}

void ddm_discovery_set_dns_port(ddm_client_url_discovery* w, std::uint16_t port) {
    w->d->dnsPort = port;
    // A new port is applied at once only when a server is already set; otherwise UseDnsServer uses
    // it when it first sets the server.
    if (w->d->dnsServerSet)
        IgnoreResult(nslookup_set_server(w->d->dns, htonl(w->d->dnsServer), port),
                     "a server that cannot be set leaves the lookups to the system's resolver");
}

void ddm_discovery_set_interface_env(ddm_client_url_discovery* w, const InterfaceEnv* env) {
    w->d->hasEnv = env != nullptr;
    // The environment is copied, so the caller's copy need not outlive this call.
    if (env) w->d->env = *env;
}

int ddm_discovery_state(const ddm_client_url_discovery* w) {
    return static_cast<int>(w->d->state);
}

int ddm_discovery_mdns_state(const ddm_client_url_discovery* w) {
    return w->d->mdnsState;
}
