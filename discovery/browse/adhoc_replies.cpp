// What the local browse does with DNS-SD replies: browse replies queue or cancel resolves,
// resolve replies fill the device tree. Everything here runs inside a processing step.
#include <algorithm>
#include <cstring>
#include <new>

#include "common/ignore_result.h"
#include "discovery/browse/browse_internal.h"
#include "discovery/browse/browse_log.h"
#include "discovery/browse/conmon_txt.h"
#include "discovery/dnssd/dnssd_names.h"

namespace {

// Network number given to advertisements seen on the local host interface, after the two
// configured networks; resolves on it use localhostIndex instead of a configured index.
constexpr int kExtraNetwork = 2;

// Event-loop handler for a resolve's socket: it only hands the readable fd to the record's owner,
// which schedules the processing step that reads the reply.
void OnResolveSocket(EventLoop*, int fd, void* user) {
    db_adhoc_note_socket(static_cast<ResolveRecord*>(user)->owner, fd);
}

// The network an advertisement on `interfaceIndex` belongs to, latching an unknown index; -1
// for none.
int FindNetwork(db_adhoc_browse* local, std::uint32_t interfaceIndex) {
    // Taken by reference because a latched index is written back into the config. Only the first
    // two networks whose mask bit is set are tried, in order. Example: with two networks, mask
    // 0b10 and interfaceIndex[1] zero, the first advertisement on interface 7 latches 7 to network
    // 1; later ones on 7 map to 1, and those on other interfaces fall through to the local host
    // test.
    db_browse_config& c = local->config;
    for (std::uint32_t n = 0; n < c.networks && n < 2; ++n) {
        if ((c.networkMask & (1u << n)) == 0) continue;
        if (c.interfaceIndex[n] == 0) {
            db_browse_log(
                "%s: No interface index filter defined for network %u, setting interface "
                "index to %d\n",
                "db_dnssd_browse", n, static_cast<int>(interfaceIndex));
            c.interfaceIndex[n] = interfaceIndex;
            return static_cast<int>(n);
        }
        if (c.interfaceIndex[n] == interfaceIndex) return static_cast<int>(n);
    }
    // The local host network counts only when it is enabled, its index is known (non-zero) and the
    // reply's index matches it.
    if (c.acceptLocalHost && local->localhostIndex != 0 && interfaceIndex == local->localhostIndex)
        return kExtraNetwork;
    return -1;
}

int FindType(const char* type) {
    for (int t = 0; t < kServiceTypeCount; ++t)
        if (std::strcmp(kServiceTypes[t].dnssdType, type) == 0) return t;
    return -1;
}

// Interface a record's network resolves on: the configured index for networks 0 and 1, the local
// host index for the extra network.
std::uint32_t NetworkInterface(const db_adhoc_browse* local, int network) {
    return network < 2 ? local->config.interfaceIndex[network] : local->localhostIndex;
}

void ConmonResolved(db_adhoc_browse* local, ResolveRecord* r, const char* host, std::uint16_t port,
                    std::uint16_t txtLen, const unsigned char* txt) {
    static constexpr const char* kFn = "db_adhoc_browse_conmon_device_resolved";
    // A zero port cannot be reached, so such a reply adds nothing to the tree and raises no error;
    // an absent or empty TXT record below is dropped just as quietly.
    if (port == 0) {
        db_browse_log("%s: Warning: NOT adding conmon device %s with target port of zero\n", kFn,
                      r->name);
        return;
    }
    ConmonTxt values;
    if (!ParseConmonTxt(txt, txtLen, &values)) return;
    db_browse_log("%s: Adding conmon device \"%s\" (target_name='%s')\n", kFn, r->name, host);
    bool changed = false;
    const SdkError err = db_browse_tree_conmon_resolved(&local->browse->tree, r->name, r->network,
                                                        host, port, values, &changed);
    // A tree failure is kept in local->error for the processing step instead of being returned.
    if (err != SdkError::SUCCESS) {
        db_browse_log("%s: Error adding conmon device \"%s\" to tree\n", kFn, r->name);
        local->error = err;
    }
    if (changed) local->treeChanged = true;
}

void ConmonLost(db_adhoc_browse* local, int network, const char* name) {
    db_browse_log("%s: Removing conmon device \"%s\" from network %u\n",
                  "db_adhoc_browse_conmon_device_lost", name, static_cast<unsigned>(network));
    // Only a real change to the tree sets treeChanged, so losses of unknown devices stay quiet.
    if (db_browse_tree_conmon_lost(&local->browse->tree, name, network)) local->treeChanged = true;
}

void db_dnssd_resolve(DNSServiceRef, DNSServiceFlags, std::uint32_t interfaceIndex,
                      DNSServiceErrorType error, const char*, const char* host, std::uint16_t port,
                      std::uint16_t txtLen, const unsigned char* txt, void* context) {
    auto* r = static_cast<ResolveRecord*>(context);
    db_adhoc_browse* local = r->owner;
    static constexpr const char* kFn = "db_dnssd_resolve";
    // A failed resolve is released at once, which also stops watching its socket and puts the
    // record up for reuse.
    if (error != kDNSServiceErr_NoError) {
        db_browse_log("%s: Error resolving '%s' using socket %d (dns error=%d)\n", kFn, r->name,
                      r->fd, static_cast<int>(error));
        local->error = SdkError::DNSSDFAIL;
        db_resolve_release(r);
        return;
    }
    const std::uint32_t expected = NetworkInterface(local, r->network);
    // A reply on another interface is dropped and the record stays active, still waiting for its
    // own; mismatches on the local host network are not logged.
    if (interfaceIndex != expected) {
        if (r->network != kExtraNetwork)
            db_browse_log("%s: ignoring resolve for %s on interface %u (not %u)", kFn, r->name,
                          interfaceIndex, expected);
        return;
    }
    // The device name is the host's first label, read as a DNS-SD name is written ("\."
    // and "\DDD" escapes), so that it can be shown and asked for as the text it is.
    char label[kDbNameMax + 1] = {};
    // With a null host the label stays all zeros. Example: host Stage\.Left.local. gives the label
    // Stage.Left; when the split fails, or the label is longer than 31 or holds a NUL, the raw
    // bytes up to the first dot are taken instead, at most 31.
    if (host != nullptr) {
        std::vector<std::string> labels;
        if (DnssdSplitName(host, labels) && labels[0].size() <= kDbNameMax &&
            labels[0].find('\0') == std::string::npos) {
            std::memcpy(label, labels[0].data(), labels[0].size());
        } else {
            std::size_t n = 0;
            while (n < kDbNameMax && host[n] != 0 && host[n] != '.') ++n;
            std::memcpy(label, host, n);
        }
    }
    // Swaps the two bytes of the port as the resolve reports it (network order), e.g. 0x901F
    // becomes 0x1F90, 8080, for the log and the tree.
    const std::uint16_t hostPort = static_cast<std::uint16_t>((port >> 8) | (port << 8));
    db_browse_log("%s: Resolved '%s' on network %u using socket %d (hosttarget=%s port=%d)\n", kFn,
                  r->name, static_cast<unsigned>(r->network), r->fd, host ? host : "",
                  static_cast<int>(hostPort));
    if (kServiceTypes[r->type].bit == kDbTypeConmon)
        ConmonResolved(local, r, label, hostPort, txtLen, txt);
    // Releasing ends the resolve after one accepted answer, so each resolve updates the tree at
    // most once.
    db_resolve_release(r);
}

}  // namespace

void db_dnssd_browse(DNSServiceRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                     DNSServiceErrorType error, const char* name, const char* type,
                     const char* domain, void* context) {
    auto* local = static_cast<db_adhoc_browse*>(context);
    static constexpr const char* kFn = "db_dnssd_browse";
    // Null name, type or domain become empty so that logging and the comparisons below need no
    // null checks.
    name = name ? name : "";
    type = type ? type : "";
    domain = domain ? domain : "";
    if (error != kDNSServiceErr_NoError) {
        db_browse_log("%s: browse %s.%s.%s failed: %d\n", kFn, name, type, domain,
                      static_cast<int>(error));
        local->error = SdkError::DNSSDFAIL;
        return;
    }
    const int network = FindNetwork(local, interfaceIndex);
    if (network < 0) {
        db_browse_log(
            "%s: Ignoring advertisement %s.%s.%s flags=0x%08x on invalid interface "
            "index %d",
            kFn, name, type, domain, flags, static_cast<int>(interfaceIndex));
        return;
    }
    const int t = FindType(type);
    if (t < 0) {
        db_browse_log("%s: unknown service type %s\n", kFn, type);
        return;
    }
    // Names must be non-empty and no longer than the type's longestName, the same length that
    // bounds the copy into the record below.
    const std::size_t length = std::strlen(name);
    if (length == 0 || length > kServiceTypes[t].longestName) {
        db_browse_log("%s: Ignoring invalid name \"%s\" for service type %s\n", kFn, name, type);
        return;
    }
    // An add only queues a record on pending; a recycled record is reset first so nothing from its
    // previous resolve survives.
    if (flags & kDNSServiceFlagsAdd) {
        ResolveRecord* r = nullptr;
        if (!local->recycle.empty()) {
            r = local->recycle.back();
            local->recycle.pop_back();
            *r = ResolveRecord{};
        } else {
            r = new (std::nothrow) ResolveRecord;
        }
        if (r == nullptr) {
            local->error = SdkError::NOMEMORY;
            return;
        }
        r->owner = local;
        r->network = network;
        r->type = t;
        std::memcpy(r->name, name, length + 1);
        local->pending.push_back(r);
        return;
    }
    // A removal first drops the conmon service from the tree, then cancels resolves for that name
    // and network; the type is not compared, so resolves of every type under that name go.
    if (kServiceTypes[t].bit == kDbTypeConmon) ConmonLost(local, network, name);
    auto same = [&](const ResolveRecord* r) {
        return r->network == network && std::strcmp(r->name, name) == 0;
    };
    // Iterates over copies because db_resolve_release erases from pending and active while the
    // loop runs.
    for (ResolveRecord* r : std::vector<ResolveRecord*>(local->pending))
        if (same(r)) db_resolve_release(r);
    for (ResolveRecord* r : std::vector<ResolveRecord*>(local->active))
        if (same(r)) db_resolve_release(r);
}

SdkError db_resolve_resolve(ResolveRecord* r) {
    db_adhoc_browse* local = r->owner;
    // A record already resolving is refused with INVALIDSTATE and keeps its running resolve.
    if (r->active) {
        db_browse_log("Error resolving %s: already resolving\n", r->name);
        return SdkError::INVALIDSTATE;
    }
    // Resolves on the record's network interface in the local domain with no flags, passing the
    // record as context to db_dnssd_resolve.
    const DNSServiceErrorType err =
        DNSServiceResolve(&r->ref, 0, NetworkInterface(local, r->network), r->name,
                          kServiceTypes[r->type].dnssdType, "local", db_dnssd_resolve, r);
    if (err != kDNSServiceErr_NoError) {
        r->ref = nullptr;
        db_browse_log("Error resolving %s: %d\n", r->name, static_cast<int>(err));
        return SdkError::DNSSDFAIL;
    }
    r->fd = DNSServiceRefSockFD(r->ref);
    const SdkError watched = event_loop_add_socket(local->browse->loop, r->fd,
                                                   SocketReadiness::Read, OnResolveSocket, r);
    if (watched != SdkError::SUCCESS) {
        // An unwatched resolve would never hear its answer: give it up now.
        DNSServiceRefDeallocate(r->ref);
        r->ref = nullptr;
        r->fd = -1;
        db_browse_log("Error watching the resolve of %s: %s\n", r->name, SdkErrorName(watched));
        return watched;
    }
    // Marks that the watched sockets changed, as db_resolve_release does when it stops watching
    // one.
    local->socketsChanged = true;
    const db_browse_config& c = local->config;
    // The deadline is now plus the configured timeout, e.g. 2 s and 500000 µs give 2,500,000 µs;
    // the sum is taken in 64 bits so large second counts do not overflow int.
    r->deadline =
        EventTimeAdd(event_loop_now(local->browse->loop),
                     EventTimeFromMicros(static_cast<std::int64_t>(c.resolveTimeoutSec) * 1000000 +
                                         c.resolveTimeoutUsec));
    // Only a fully started resolve is marked active and joins the active list; the record is not
    // taken off pending here.
    r->active = true;
    local->active.push_back(r);
    db_browse_log("%s: resolve '%s' initiated using socket %d\n", "db_resolve_resolve", r->name,
                  r->fd);
    return SdkError::SUCCESS;
}

void db_resolve_release(ResolveRecord* r) {
    db_adhoc_browse* local = r->owner;
    // A record with no ref has no socket or service to drop, as after a failed start.
    if (r->ref != nullptr) {
        IgnoreResult(event_loop_remove_socket(local->browse->loop, r->fd, SocketReadiness::Read),
                     "a socket that is not watched has nothing to remove");
        DNSServiceRefDeallocate(r->ref);
        r->ref = nullptr;
        r->fd = -1;
        local->socketsChanged = true;
    }
    r->active = false;
    // Afterwards the record is in neither list and waits on recycle for the next add; records are
    // never freed here.
    std::erase(local->active, r);
    std::erase(local->pending, r);
    local->recycle.push_back(r);
}
