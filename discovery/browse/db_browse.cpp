/*
 * Runs the device browse object. db_browse_create records the runtime, the chosen service types
 * and the current domain, and listens to the domain facility. db_browse_start copies the config,
 * then builds the sub-browses that domain calls for (a local DNS-SD browse, a Domain Manager
 * browse, or both) through ConfigureDomain and starts them through StartSubBrowses. Domain events
 * rebuild or re-check those sub-browses, restarting them only once a config was given and the
 * browse is running. Stop keeps the sub-browses built; the next start or domain change deletes and
 * rebuilds them.
 */
#include "discovery/browse/db_browse.h"

#include <atomic>
#include <cstring>
#include <new>

#include "common/ignore_result.h"
#include "dante/domain/domain_facility.h"
#include "dante/runtime/dante_runtime.h"
#include "discovery/browse/browse_internal.h"
#include "discovery/browse/browse_log.h"
#include "discovery/browse/domain_browse.h"

// The first field of each entry is the bit db_browse_create tests against `types`; the six bits
// together make 0x3F, the mask it requires a hit in.
const ServiceTypeEntry kServiceTypes[kServiceTypeCount] = {
    {0x01, "media device", "_netaudio-arc", "_netaudio-arc._udp.", false, 31},
    {0x02, "media channel", "_netaudio-chan", "_netaudio-chan._udp.", false, 63},
    {0x04, "conmon device", "_netaudio-cmc", "_netaudio-cmc._udp.", false, 31},
    {0x08, "safe mode", "_dante-safe", "_dante-safe._udp.", false, 31},
    {0x10, "upgrade mode", "_dante-upgr", "_dante-upgr._udp.", false, 31},
    {0x20, "via device", "_netaudio-via", "_netaudio-via._tcp.", true, 31},
};

namespace {

// Shared by every browse in the process and read afresh on each CurrentDomain call; null leaves
// the choice to the facility or the ad-hoc domain.
std::atomic<DbDomainSource> g_domainSource{nullptr};

// The types a local browse serves.
constexpr std::uint32_t kLocalTypes = 0x01 | 0x04 | 0x08 | 0x10 | 0x20;

// The current domain: from a source set for the process (tests), else from the runtime's
// domain facility (the domain handler's current domain), else the ad-hoc domain.
DbDomainState CurrentDomain(DanteRuntime* runtime) {
    DbDomainState state;
    const DbDomainSource source = g_domainSource;
    // A source that returns false is passed over, and the facility or the ad-hoc domain decides.
    if (source != nullptr && source(runtime, &state)) return state;
    if (DomainFacility* facility = domain_facility_of(runtime)) {
        std::uint32_t flags = 0, access = 0;
        // The facility's flags become the mode bits unchanged, and bit 0 of its access word alone
        // grants browsing.
        domain_facility_summary(facility, state.id, &flags, &access);
        state.mode = flags;
        state.browsingAllowed = (access & 0x1) != 0;
        return state;
    }
    return DbAdhocDomain();
}

// Stops without deleting, so a stopped browse keeps its sub-browses until ConfigureDomain or
// db_browse_delete removes them.
void StopSubBrowses(db_browse* b) {
    if (b->local != nullptr) db_adhoc_browse_stop(b->local);
    if (b->remote != nullptr) db_domain_browse_stop(b->remote);
}

void DeleteSubBrowses(db_browse* b) {
    if (b->local != nullptr) db_adhoc_browse_delete(b->local);
    if (b->remote != nullptr) db_domain_browse_delete(b->remote);
    // Nulled so that a later stop, delete or first_answers_in call does not reach freed
    // sub-browses.
    b->local = nullptr;
    b->remote = nullptr;
}

SdkError StartSubBrowses(db_browse* b);
SdkError ConfigureDomain(db_browse* b, const DbDomainState& domain);

// Domain events: a new current domain (or new mode or rights) rebuilds the sub-browses; a
// change of the Domain Manager connection subscribes or cancels the Domain Manager browse.
void OnCurrentDomainChanged(void* user) {
    auto* b = static_cast<db_browse*>(user);
    const DbDomainState now = CurrentDomain(b->runtime);
    // Same id, mode and rights: nothing to rebuild, but the Domain Manager browse re-checks
    // whether it should be subscribed.
    if (std::memcmp(now.id, b->domain.id, 16) == 0 && now.mode == b->domain.mode &&
        now.browsingAllowed == b->domain.browsingAllowed) {
        if (b->remote != nullptr) db_domain_browse_update(b->remote);
        return;
    }
    // A browse not yet started or already stopped is still reconfigured, so its tree and
    // sub-browses follow the new domain, but nothing starts until db_browse_start.
    StopSubBrowses(b);
    if (ConfigureDomain(b, now) == SdkError::SUCCESS && b->hasConfig && b->running)
        IgnoreResult(StartSubBrowses(b),
                     "a sub-browse that cannot start has logged why and finds nothing");
}

// A connection change leaves the domain as it is, so only the Domain Manager browse reacts,
// subscribing or cancelling.
void OnConnectedChanged(void* user) {
    auto* b = static_cast<db_browse*>(user);
    if (b->remote != nullptr) db_domain_browse_update(b->remote);
}

// Takes on the domain's id, mode and rights and builds the sub-browses they call for. The
// Domain Manager browse is the domain side's to add; until then a managed domain gets the
// local browse only when its mode asks for one.
SdkError ConfigureDomain(db_browse* b, const DbDomainState& domain) {
    // The domain is recorded first, and the old tree and both sub-browses go before anything new
    // is built, so no device of the previous domain stays.
    b->domain = domain;
    db_browse_tree_clear(&b->tree);
    DeleteSubBrowses(b);
    // No browsing rights: success with no sub-browse, so a start succeeds and the tree stays
    // empty.
    if (!domain.browsingAllowed) return SdkError::SUCCESS;
    // kLocalTypes leaves out media channels (0x02), so a browse of that type alone builds no
    // sub-browse in any mode. The ad-hoc domain's mode, kDbModeLocal | kDbModeSap, gets the local
    // browse only.
    if ((domain.mode & kDbModeLocal) && (b->types & kLocalTypes)) {
        const SdkError err = db_adhoc_browse_new(b, &b->local);
        if (err != SdkError::SUCCESS) {
            db_browse_log("%s: Error constructing Adhoc browsing : %d\n",
                          "db_browse_configure_domain", static_cast<int>(err));
            return err;
        }
        // A filter set before this local browse existed is handed over here.
        db_adhoc_browse_set_vendor_filter(b->local, b->hasVendorFilter ? b->vendorFilter : nullptr);
    }
    // Needs a facility, since the Domain Manager browse subscribes through it; a local browse
    // built above stays when this fails.
    if ((domain.mode & kDbModeDomainManager) && (b->types & kLocalTypes) &&
        b->facility != nullptr) {
        const SdkError err = db_domain_browse_new(b, &b->remote);
        if (err != SdkError::SUCCESS) {
            db_browse_log("%s: Error constructing Domain Manager browsing : %d\n",
                          "db_browse_configure_domain", static_cast<int>(err));
            return err;
        }
    }
    return SdkError::SUCCESS;
}

SdkError StartSubBrowses(db_browse* b) {
    if (b->local != nullptr) {
        // The resolves get what the budget leaves after one socket per browsed type: a budget of 8
        // with 3 types gives 5. db_browse_set_socket_budget keeps the budget above typeCount, so
        // this is at least 1. A budget of 0 leaves maxResolves as the local browse set it.
        if (b->socketBudget != 0) b->local->maxResolves = b->socketBudget - b->typeCount;
        const SdkError err = db_adhoc_browse_start_config(b->local, b->config);
        // Without a Domain Manager browse, the local failure is the result.
        if (err != SdkError::SUCCESS && b->remote == nullptr) return err;
        if (err != SdkError::SUCCESS) {
            // A domain that uses local DNS-SD beside the Domain Manager: without the system's
            // DNS-SD service its units are still found through the Domain Manager. The DNS-SD
            // error stays readable for the caller's warning.
            db_browse_log(
                "%s: local browse not started (%d); browsing through the Domain "
                "Manager only\n",
                "db_browse_start", static_cast<int>(err));
            // Deleted and nulled so that first_answers_in and resolve_counts treat the browse as
            // one through the Domain Manager only.
            db_adhoc_browse_delete(b->local);
            b->local = nullptr;
        }
    }
    if (b->remote != nullptr) return db_domain_browse_start(b->remote);
    return SdkError::SUCCESS;
}

}  // namespace

DbDomainState DbAdhocDomain() {
    DbDomainState state;
    // All 0xFF bytes is an id the Domain Manager browse does not subscribe in, and this mode asks
    // for no Domain Manager browse either.
    std::memset(state.id, 0xFF, sizeof state.id);
    state.mode = kDbModeLocal | kDbModeSap;
    state.browsingAllowed = true;
    return state;
}

void db_browse_set_domain_source(DbDomainSource source) {
    // Affects every browse from its next CurrentDomain call, including browses already created.
    g_domainSource = source;
}

SdkError db_browse_create(DanteRuntime* runtime, std::uint32_t types, db_browse** out) {
    *out = nullptr;
    // At least one of the six table bits must be set; typeCount counts only those, so 0x05 gives
    // 2.
    if ((types & 0x3F) == 0 || runtime == nullptr) return SdkError::INVALIDPARAMETER;
    auto* b = new (std::nothrow) db_browse;
    if (b == nullptr) return SdkError::NOMEMORY;
    b->runtime = runtime;
    b->loop = dante_runtime_event_loop(runtime);
    b->types = types;
    for (const ServiceTypeEntry& t : kServiceTypes)
        if (types & t.bit) ++b->typeCount;
    if (db_browse_tree_init(&b->tree, b) != SdkError::SUCCESS) {
        delete b;
        return SdkError::NOMEMORY;
    }
    // Only recorded here; no sub-browse is built until db_browse_start reads the domain again.
    b->domain = CurrentDomain(runtime);
    b->facility = domain_facility_of(runtime);
    if (b->facility != nullptr) {
        DomainFacilityListener hook;
        hook.user = b;
        hook.currentDomainChanged = OnCurrentDomainChanged;
        hook.connectedChanged = OnConnectedChanged;
        // The listener reports domain changes with this browse as user; if it cannot be added, the
        // tree and browse are freed and nothing is returned.
        if (domain_facility_add_listener(b->facility, &hook, &b->domainListener) !=
            SdkError::SUCCESS) {
            db_browse_tree_free(&b->tree);
            delete b;
            return SdkError::NOMEMORY;
        }
    }
    *out = b;
    return SdkError::SUCCESS;
}

SdkError db_browse_set_socket_budget(db_browse* b, unsigned count) {
    // Only before start, since StartSubBrowses reads the budget when it starts the local browse.
    if (b->running) return SdkError::INVALIDSTATE;
    // Must exceed typeCount so that at least one resolve remains: with 3 types, 3 is refused and 4
    // gives one resolve.
    if (count <= b->typeCount) return SdkError::INVALIDPARAMETER;
    b->socketBudget = count;
    return SdkError::SUCCESS;
}

void db_browse_set_device_callback(db_browse* b, db_browse_device_fn fn) {
    b->onDevice = fn;
    b->tree.onDevice = fn;
}
void db_browse_set_changed_callback(db_browse* b, db_browse_changed_fn fn) {
    b->onChanged = fn;
    // The tree's copy is the one the Domain Manager browse calls after its updates change the
    // tree.
    b->tree.onChanged = fn;
}
void db_browse_set_context(db_browse* b, void* context) {
    b->context = context;
}
void* db_browse_get_context(const db_browse* b) {
    return b->context;
}

SdkError db_browse_set_vendor_filter(db_browse* b, const std::uint8_t* vendor) {
    // The 8 bytes are copied. The Domain Manager browse reads this copy only when it next
    // subscribes, so a standing subscription keeps its old filter.
    b->hasVendorFilter = vendor != nullptr;
    if (vendor != nullptr)
        std::memcpy(b->vendorFilter, vendor, 8);
    else
        std::memset(b->vendorFilter, 0, 8);
    if (b->local != nullptr) db_adhoc_browse_set_vendor_filter(b->local, vendor);
    return SdkError::SUCCESS;
}

SdkError db_browse_start(db_browse* b, const db_browse_config* config) {
    if (b->running) return SdkError::INVALIDSTATE;
    // Only one or two networks are accepted.
    if (config == nullptr || config->networks < 1 || config->networks > 2)
        return SdkError::INVALIDPARAMETER;
    // Copied, and hasConfig lets domain events restart the sub-browses later with it.
    b->config = *config;
    b->hasConfig = true;
    SdkError err = ConfigureDomain(b, CurrentDomain(b->runtime));
    if (err != SdkError::SUCCESS) return err;
    err = StartSubBrowses(b);
    // On failure running stays false; the built sub-browses remain until the next start or domain
    // change rebuilds them.
    if (err != SdkError::SUCCESS) return err;
    b->running = true;
    return SdkError::SUCCESS;
}

SdkError db_browse_stop(db_browse* b) {
    // Returns success whether or not the browse was running.
    db_browse_tree_clear(&b->tree);
    StopSubBrowses(b);
    b->running = false;
    return SdkError::SUCCESS;
}

void db_browse_delete(db_browse* b) {
    if (b == nullptr) return;
    // The listener goes first, so no domain event reaches the browse while or after it is freed.
    if (b->facility != nullptr) domain_facility_remove_listener(b->facility, b->domainListener);
    DeleteSubBrowses(b);
    db_browse_tree_free(&b->tree);
    delete b;
}

const db_browse_tree* db_browse_get_tree(const db_browse* b) {
    return &b->tree;
}
bool db_browse_is_running(const db_browse* b) {
    return b->running;
}
int db_browse_last_dnssd_error(const db_browse* b) {
    return b->lastDnssdError;
}

bool db_browse_first_answers_in(const db_browse* b) {
    // The Domain Manager's list has no such mark: a browse through it waits out its time.
    if (!b->running || b->local == nullptr || b->remote != nullptr) return false;
    const db_adhoc_browse* local = b->local;
    if (local->state != AdhocState::Browsing) return false;
    bool any = false;
    // A null ref is a type not browsed and is skipped. Every other ref must report that all
    // answers are in for now, and `any` makes sure at least one did.
    for (DNSServiceRef ref : local->typeRefs) {
        if (ref == nullptr) continue;
        if (!DnssdBrowseAllForNow(ref)) return false;
        any = true;
    }
    return any && local->pending.empty() && local->active.empty();
}

DbResolveCounts db_browse_resolve_counts(const db_browse* b) {
    DbResolveCounts counts;
    // All zeros when there is no local browse, as in a browse through the Domain Manager only.
    if (b->local == nullptr) return counts;
    counts.pending = static_cast<unsigned>(b->local->pending.size());
    counts.active = static_cast<unsigned>(b->local->active.size());
    counts.maxActive = b->local->maxResolves;
    counts.maxActiveSeen = b->local->maxActiveSeen;
    return counts;
}
