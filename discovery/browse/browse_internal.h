#pragma once

// The browse objects' insides, shared by the files of the browse only.

#include <cstdint>
#include <string>
#include <vector>

#include "dante/runtime/event_loop.h"
#include "discovery/browse/db_browse.h"
#include "discovery/dnssd/dnssd.h"

struct db_adhoc_browse;
struct db_domain_browse;
struct DomainFacility;

struct db_browse {
    DanteRuntime* runtime = nullptr;
    EventLoop* loop = nullptr;
    std::uint32_t types = 0;
    unsigned typeCount = 0;
    unsigned socketBudget = 0;
    bool hasVendorFilter = false;
    std::uint8_t vendorFilter[8] = {};
    db_browse_device_fn onDevice = nullptr;
    db_browse_changed_fn onChanged = nullptr;
    void* context = nullptr;
    DbDomainState domain;
    bool hasConfig = false;
    db_browse_config config;
    bool running = false;
    db_browse_tree tree;
    db_adhoc_browse* local = nullptr;
    db_domain_browse* remote = nullptr;  // the Domain Manager browse
    // The domain hook: the runtime's domain facility and this browse's listener there.
    DomainFacility* facility = nullptr;
    int domainListener = 0;
    int lastDnssdError = 0;  // of the last browse the DNS-SD service refused
};

struct ServiceTypeEntry {
    std::uint32_t bit;
    const char* description;
    const char* shortName;
    const char* dnssdType;
    bool tcp;
    std::size_t longestName;
};
inline constexpr int kServiceTypeCount = 6;
extern const ServiceTypeEntry kServiceTypes[kServiceTypeCount];

// One DNS-SD resolve of an announced instance.
struct ResolveRecord {
    db_adhoc_browse* owner = nullptr;
    bool active = false;
    int network = 0;
    int type = 0;
    char name[64] = {};
    DNSServiceRef ref = nullptr;
    int fd = -1;
    EventTime deadline;
};

enum class AdhocState { Idle = 0, StartDelay = 1, Browsing = 2 };

struct db_adhoc_browse {
    db_browse* browse = nullptr;
    AdhocState state = AdhocState::Idle;
    EventTimer* resolveTimer = nullptr;
    EventTimer* stepTimer = nullptr;  // the deferred processing step
    unsigned maxResolves = 16;
    unsigned maxActiveSeen = 0;
    std::uint32_t localhostIndex = 0;
    std::string vendorLabel;
    db_browse_config config;
    DNSServiceRef typeRefs[kServiceTypeCount] = {};
    int typeFds[kServiceTypeCount] = {-1, -1, -1, -1, -1, -1};
    std::vector<int> readyFds;  // noted by the socket handler, at most 1024
    std::vector<ResolveRecord*> pending;
    std::vector<ResolveRecord*> active;
    std::vector<ResolveRecord*> recycle;
    // Set during a processing step.
    SdkError error = SdkError::SUCCESS;
    bool treeChanged = false;
    bool socketsChanged = false;
};

SdkError db_adhoc_browse_new(db_browse* browse, db_adhoc_browse** out);
void db_adhoc_browse_delete(db_adhoc_browse* local);
void db_adhoc_browse_set_vendor_filter(db_adhoc_browse* local, const std::uint8_t* vendor);
SdkError db_adhoc_browse_start_config(db_adhoc_browse* local, const db_browse_config& config);
void db_adhoc_browse_stop(db_adhoc_browse* local);

// Replies and handlers (adhoc_replies.cpp).
void db_dnssd_browse(DNSServiceRef ref, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                     DNSServiceErrorType error, const char* name, const char* type,
                     const char* domain, void* context);
SdkError db_resolve_resolve(ResolveRecord* record);
void db_resolve_release(ResolveRecord* record);
// Notes a readable socket and schedules one processing step.
void db_adhoc_note_socket(db_adhoc_browse* local, int fd);
