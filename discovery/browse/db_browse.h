#pragma once

#include <cstdint>

#include "dante/runtime/sdk_error.h"
#include "discovery/browse/browse_tree.h"

struct DanteRuntime;

// The device browse: a sorted tree of the Dante devices announcing chosen service types, filled
// from DNS-SD resolves and TXT records, with an event for every device added, changed or
// removed. It lives in a runtime's EventLoop: all its work happens inside passes of that loop,
// made by the thread holding DanteLock.

struct db_browse_config {
    std::uint32_t networks = 1;
    std::uint32_t interfaceIndex[2] = {0, 0};  // 0: latched from the first advertisement
    std::uint32_t networkMask = 0xFFFFFFFFu;   // bit n enables network n
    std::uint32_t acceptLocalHost = 1;
    std::uint32_t resolveTimeoutSec = 30;
    std::uint32_t resolveTimeoutUsec = 0;
};

// What the browse learns about the current domain: where devices come from and whether it may
// browse at all.
inline constexpr std::uint32_t kDbModeLocal = 0x1;
inline constexpr std::uint32_t kDbModeDomainManager = 0x2;
inline constexpr std::uint32_t kDbModeSap = 0x4;
inline constexpr std::uint32_t kDbModeDomainManagerStreams = 0x8;

struct DbDomainState {
    std::uint8_t id[16] = {};
    std::uint32_t mode = 0;
    bool browsingAllowed = false;
};

// The ad-hoc domain: no Domain Manager (or its unmanaged domain), local browse.
DbDomainState DbAdhocDomain();

// The domain side plugs in here: it reports the current domain on request. Without a source
// every browse works in the ad-hoc domain.
using DbDomainSource = bool (*)(DanteRuntime* runtime, DbDomainState* out);
void db_browse_set_domain_source(DbDomainSource source);

SdkError db_browse_create(DanteRuntime* runtime, std::uint32_t types, db_browse** out);
SdkError db_browse_set_socket_budget(db_browse* browse, unsigned count);
void db_browse_set_device_callback(db_browse* browse, db_browse_device_fn fn);
void db_browse_set_changed_callback(db_browse* browse, db_browse_changed_fn fn);
void db_browse_set_context(db_browse* browse, void* context);
void* db_browse_get_context(const db_browse* browse);
// `vendor` null clears the filter.
SdkError db_browse_set_vendor_filter(db_browse* browse, const std::uint8_t* vendor);
SdkError db_browse_start(db_browse* browse, const db_browse_config* config);
SdkError db_browse_stop(db_browse* browse);
void db_browse_delete(db_browse* browse);

// The DNS-SD service's error when it refused the last start (0 when it did not), so that a
// caller can tell "the service is not running" from other failures.
int db_browse_last_dnssd_error(const db_browse* browse);

const db_browse_tree* db_browse_get_tree(const db_browse* browse);
bool db_browse_is_running(const db_browse* browse);

// Whether the local browse has its first answers: the DNS-SD service said so for every type
// browsed, and no resolve waits or runs. Always false for a browse through the Domain Manager.
// Devices may still come later; a caller that ends early waits a quiet time after this.
bool db_browse_first_answers_in(const db_browse* browse);

// For tests and figures: resolves waiting, running now, and the most that ran at once.
struct DbResolveCounts {
    unsigned pending = 0;
    unsigned active = 0;
    unsigned maxActive = 0;
    unsigned maxActiveSeen = 0;
};
DbResolveCounts db_browse_resolve_counts(const db_browse* browse);
