// The local browse: DNS-SD browses of the chosen types through the system's DNS-SD service,
// a queue of resolves of which a bounded number run at once, and the processing step that
// turns their replies into the device tree.
#include <algorithm>
#include <new>
#include <string>

#include "common/ignore_result.h"
#include "dante/runtime/interface_list.h"
#include "discovery/browse/browse_internal.h"
#include "discovery/browse/browse_log.h"
#include "discovery/browse/conmon_txt.h"

namespace {

// At most this many distinct descriptors are noted per step; further ones are dropped but still
// schedule a step.
constexpr std::size_t kMaxNotedSockets = 1024;
// The type string with its vendor subtype is cut to this length before the browse starts.
constexpr std::size_t kMaxTypeString = 49;

// Arms the step timer with zero delay only when it is not already armed, so a burst of readable
// sockets leads to a single processing step.
void ScheduleStep(db_adhoc_browse* local) {
    if (!event_timer_is_armed(local->stepTimer))
        IgnoreResult(event_timer_arm(local->stepTimer, EventTime{}),
                     "a live timer of our own fails to arm only without memory");
}

// Runs for each readable watched socket and for db_adhoc_note_socket; a descriptor that is already
// noted is not added twice.
void OnSocket(EventLoop*, int fd, void* user) {
    auto* local = static_cast<db_adhoc_browse*>(user);
    if (local->readyFds.size() < kMaxNotedSockets &&
        std::find(local->readyFds.begin(), local->readyFds.end(), fd) == local->readyFds.end())
        local->readyFds.push_back(fd);
    ScheduleStep(local);
}

bool Noted(const db_adhoc_browse* local, int fd) {
    return std::find(local->readyFds.begin(), local->readyFds.end(), fd) != local->readyFds.end();
}

// DNSServiceProcessResult runs the reply callbacks, which report their own failures through
// local->error; a failure of the processing call itself takes precedence.
SdkError ProcessRef(db_adhoc_browse* local, DNSServiceRef ref) {
    if (DNSServiceProcessResult(ref) != kDNSServiceErr_NoError) return SdkError::DNSSDFAIL;
    return local->error;
}

// The interface index and full name are taken before the record is released. Networks 0 and 1 use
// the configured interface indexes; any other value means the loopback interface.
void TimeOut(db_adhoc_browse* local, ResolveRecord* r) {
    const ServiceTypeEntry& type = kServiceTypes[r->type];
    char full[kDNSServiceMaxDomainName] = {};
    DNSServiceConstructFullName(full, r->name, type.dnssdType, "local");
    db_browse_log("%s: Resolve %s/%s (%s) timed out, removing and reconfirming\n",
                  "db_adhoc_browse_process_fdset", r->name, type.shortName, type.description);
    const std::uint32_t index =
        r->network < 2 ? local->config.interfaceIndex[r->network] : local->localhostIndex;
    db_resolve_release(r);
    // Reconfirming the PTR record asks the DNS-SD service to check that the instance still exists.
    DNSServiceReconfirmRecord(0, index, full, kDNSServiceType_PTR, kDNSServiceClass_IN, 0, nullptr);
}

// Acts only on descriptors noted since the last step: resolve replies first, then timeouts, then
// browse replies, then queued resolves. An error from a reply ends the step at once and skips the
// later stages.
SdkError RunStep(db_adhoc_browse* local) {
    const EventTime now = event_loop_now(local->browse->loop);
    // 2: replies of running resolves.
    for (ResolveRecord* r : std::vector<ResolveRecord*>(local->active)) {
        if (!r->active || !Noted(local, r->fd)) continue;
        const SdkError err = ProcessRef(local, r->ref);
        if (err != SdkError::SUCCESS) return err;
    }
    // 3: resolves past their deadline.
    for (ResolveRecord* r : std::vector<ResolveRecord*>(local->active))
        if (r->active && EventTimeCompare(r->deadline, now) <= 0) TimeOut(local, r);
    // 4: browse replies.
    for (int t = 0; t < kServiceTypeCount; ++t) {
        if (local->typeRefs[t] == nullptr || !Noted(local, local->typeFds[t])) continue;
        const SdkError err = ProcessRef(local, local->typeRefs[t]);
        if (err != SdkError::SUCCESS) return err;
    }
    // 5: start waiting resolves while there is room.
    while (local->active.size() < local->maxResolves && !local->pending.empty()) {
        ResolveRecord* r = local->pending.front();
        local->pending.erase(local->pending.begin());
        if (db_resolve_resolve(r) != SdkError::SUCCESS) {
            db_resolve_release(r);
            break;
        }
    }
    // Keeps the highest number of concurrent resolves reached so far.
    local->maxActiveSeen =
        std::max(local->maxActiveSeen, static_cast<unsigned>(local->active.size()));
    return SdkError::SUCCESS;
}

// Deletes everything in recycle; this runs after each step and on stop, never inside RunStep.
void FreeRecycled(db_adhoc_browse* local) {
    for (ResolveRecord* r : local->recycle) delete r;
    local->recycle.clear();
}

// Sets the resolve timer to the earliest deadline among running resolves, or cancels it when none
// run. With deadlines at now+2 s and now+5 s it fires in 2 s, and a deadline already passed gives
// zero delay.
void ArmResolveTimer(db_adhoc_browse* local) {
    if (local->active.empty()) {
        event_timer_cancel(local->resolveTimer);
        return;
    }
    EventTime earliest = local->active.front()->deadline;
    for (ResolveRecord* r : local->active)
        if (EventTimeCompare(r->deadline, earliest) < 0) earliest = r->deadline;
    EventTime delay = EventTimeSub(earliest, event_loop_now(local->browse->loop));
    if (delay.sec < 0) delay = EventTime{};
    IgnoreResult(event_timer_arm(local->resolveTimer, delay),
                 "a live timer of our own fails to arm only without memory");
}

// The one processing path for both timers. Flags are cleared first so the step's callbacks can set
// them, ready descriptors are forgotten whatever the result, and the change callback runs before
// any error is logged.
void ProcessFdset(db_adhoc_browse* local) {
    local->error = SdkError::SUCCESS;
    local->treeChanged = false;
    local->socketsChanged = false;
    const SdkError err = RunStep(local);
    local->readyFds.clear();
    FreeRecycled(local);
    db_browse* b = local->browse;
    if (local->treeChanged && b->onChanged != nullptr) b->onChanged(b);
    if (err != SdkError::SUCCESS) db_browse_log("Error processing fdset: %s\n", SdkErrorName(err));
    // An idle browse keeps no resolve timer.
    if (local->state != AdhocState::Idle) ArmResolveTimer(local);
}

void OnTimer(EventLoop*, EventTimer*, void* user) {
    ProcessFdset(static_cast<db_adhoc_browse*>(user));
}

// Valid only in StartDelay. For each requested type it starts a browse on all interfaces in the
// local domain and watches its socket. Any failure stops the whole browse, undoing the types
// already started, and returns the error.
SdkError StartContinue(db_adhoc_browse* local) {
    if (local->state != AdhocState::StartDelay) {
        db_browse_log("Not in start-delay state\n");
        return SdkError::INVALIDSTATE;
    }
    db_browse* b = local->browse;
    for (int t = 0; t < kServiceTypeCount; ++t) {
        const ServiceTypeEntry& type = kServiceTypes[t];
        if ((b->types & type.bit) == 0) continue;
        std::string regtype = type.dnssdType;
        // With a vendor label L the browse is for the type's subtype, written as type,L.
        if (!local->vendorLabel.empty()) regtype += "," + local->vendorLabel;
        // Truncation may cut into the label: a 60-character string keeps its first 49.
        if (regtype.size() > kMaxTypeString) regtype.resize(kMaxTypeString);
        DNSServiceRef ref = nullptr;
        const DNSServiceErrorType dnsErr =
            DNSServiceBrowse(&ref, 0, 0, regtype.c_str(), "local", db_dnssd_browse, local);
        if (dnsErr != kDNSServiceErr_NoError) {
            // The raw DNS-SD code is kept on the browse before the stop.
            b->lastDnssdError = dnsErr;
            db_adhoc_browse_stop(local);
            db_browse_log("Error starting %s (%s) browse (dnssd err=%d)\n", type.shortName,
                          type.description, static_cast<int>(dnsErr));
            return SdkError::DNSSDFAIL;
        }
        // Ref and descriptor are stored before the watch, so the stop after a watch failure also
        // deallocates this browse.
        local->typeRefs[t] = ref;
        local->typeFds[t] = DNSServiceRefSockFD(ref);
        const SdkError watched = event_loop_add_socket(b->loop, local->typeFds[t],
                                                       SocketReadiness::Read, OnSocket, local);
        if (watched != SdkError::SUCCESS) {
            // An unwatched browse would never hear an answer: fail the start instead.
            db_adhoc_browse_stop(local);
            db_browse_log("Error watching the %s (%s) browse: %s\n", type.shortName,
                          type.description, SdkErrorName(watched));
            return watched;
        }
        db_browse_log("%s: Started browsing for type %s (%s) using socket %d\n",
                      "db_adhoc_browse_start_continue", type.shortName, regtype.c_str(),
                      local->typeFds[t]);
    }
    local->state = AdhocState::Browsing;
    return SdkError::SUCCESS;
}

}  // namespace

// Feeds in a descriptor as if its socket had signalled, which also schedules a step.
void db_adhoc_note_socket(db_adhoc_browse* local, int fd) {
    OnSocket(nullptr, fd, local);
}

// On success *out gets the new browse. On failure nothing is written and the partly built object
// is deleted; delete checks each timer for null first.
SdkError db_adhoc_browse_new(db_browse* b, db_adhoc_browse** out) {
    db_browse_log("%s: creating new browse (types=0x%08x)\n", "db_adhoc_browse_new", b->types);
    auto* local = new (std::nothrow) db_adhoc_browse;
    if (local == nullptr) return SdkError::NOMEMORY;
    local->browse = b;
    if (event_timer_new(b->loop, OnTimer, local, &local->resolveTimer) != SdkError::SUCCESS ||
        event_timer_new(b->loop, OnTimer, local, &local->stepTimer) != SdkError::SUCCESS) {
        db_adhoc_browse_delete(local);
        return SdkError::NOMEMORY;
    }
    // A missing loopback interface is only logged; localhostIndex keeps its initial value and
    // creation still succeeds.
    InterfaceRecord loopback;
    const SdkError err = aud_interface_first_with(kInterfaceLoopback, &loopback);
    if (err == SdkError::SUCCESS) {
        local->localhostIndex = loopback.index;
        db_browse_log("%s: Found localhost interface with index %d\n", "db_adhoc_browse_new",
                      static_cast<int>(loopback.index));
    } else {
        db_browse_log("%s: Error getting localhost interface index: %d\n", "db_adhoc_browse_new",
                      static_cast<int>(err));
    }
    *out = local;
    return SdkError::SUCCESS;
}

// Accepts null. It tears the browse down before deleting the timers it uses.
void db_adhoc_browse_delete(db_adhoc_browse* local) {
    if (local == nullptr) return;
    db_adhoc_browse_stop(local);
    if (local->resolveTimer != nullptr) event_timer_delete(local->resolveTimer);
    if (local->stepTimer != nullptr) event_timer_delete(local->stepTimer);
    delete local;
}

// A null vendor clears the filter; the label applies to browses started afterwards.
void db_adhoc_browse_set_vendor_filter(db_adhoc_browse* local, const std::uint8_t* vendor) {
    local->vendorLabel = vendor != nullptr ? ConmonVendorLabel(vendor) : std::string();
}

// Each call overwrites the stored configuration; networks bounds how many interface indexes are
// logged.
SdkError db_adhoc_browse_start_config(db_adhoc_browse* local, const db_browse_config& config) {
    local->config = config;
    std::string indexes;
    for (std::uint32_t n = 0; n < config.networks; ++n)
        indexes += (n ? "," : "") + std::to_string(config.interfaceIndex[n]);
    db_browse_log("%s: starting browse on %d interfaces: %s\n", "db_adhoc_browse_start_config",
                  static_cast<int>(config.networks), indexes.c_str());
    // StartDelay is entered and left within this call, since StartContinue follows at once.
    local->state = AdhocState::StartDelay;
    return StartContinue(local);
}

// Types already stopped have null refs and are skipped, so a second call only clears what remains.
void db_adhoc_browse_stop(db_adhoc_browse* local) {
    db_browse* b = local->browse;
    for (int t = 0; t < kServiceTypeCount; ++t) {
        if (local->typeRefs[t] == nullptr) continue;
        db_browse_log("%s: Stopping browsing for type %s using socket %d\n", "db_adhoc_browse_stop",
                      kServiceTypes[t].shortName, local->typeFds[t]);
        IgnoreResult(event_loop_remove_socket(b->loop, local->typeFds[t], SocketReadiness::Read),
                     "a socket that is not watched has nothing to remove");
        DNSServiceRefDeallocate(local->typeRefs[t]);
        local->typeRefs[t] = nullptr;
        local->typeFds[t] = -1;
    }
    while (!local->active.empty()) db_resolve_release(local->active.back());
    while (!local->pending.empty()) db_resolve_release(local->pending.back());
    FreeRecycled(local);
    local->readyFds.clear();
    if (local->resolveTimer != nullptr) event_timer_cancel(local->resolveTimer);
    if (local->stepTimer != nullptr) event_timer_cancel(local->stepTimer);
    // The device tree is cleared too, so a restart begins from an empty tree.
    db_browse_tree_clear(&b->tree);
    local->state = AdhocState::Idle;
}
