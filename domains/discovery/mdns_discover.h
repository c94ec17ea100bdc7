#pragma once

// The login dialog's "Auto Discovery": looks for Domain Managers that announce
// "_dante-ddm-c._tcp" in ".local" over multicast DNS (through the system's avahi-daemon) and
// reports each host it finds, once per run, with the port of its service record:
//   - the host is its multicast DNS name without the ".local" ending ("ddm-1" for
//     "ddm-1.local"); hosts outside ".local" and reverse-lookup names (".in-addr.arpa") are not
//     reported;
//   - the port is the service's SRV port, or 0 when the instance has no SRV record but its host
//     answers (an instance named after its host, "ddm-1._dante-ddm-c._tcp.local" with an A
//     record for "ddm-1.local");
//   - the address is the IPv4 address (host order) of the host's A record that answered, for
//     connecting without the system resolver (which need not know ".local" names);
//   - a run goes in cycles: a cycle ends when no new host came for 5 s, and the next cycle asks
//     the network afresh; the run ends only when its stop flag is raised.
// The run waits on the daemon's descriptors and on a wake-up descriptor, never polls in a loop:
// raising the stop flag through mdns_discover_stop (or writing to the run's wake descriptor)
// ends it at once, and within 250 ms in any case.
//
// Toolkit-free: the report function runs on the discovery thread; the caller posts what it
// needs to its window from there.
#include <atomic>
#include <cstdint>

inline constexpr const char* kMdnsDdmService = "_dante-ddm-c._tcp";
inline constexpr const char* kMdnsDdmDomain = ".local";

using MdnsHostFoundFn = void (*)(void* user, const char* host, std::uint16_t port,
                                 std::uint32_t address);

struct MdnsDiscoverOptions {
    // The run ends soon after this becomes non-zero (required by run_mdns_discovery).
    const std::atomic<int>* stop = nullptr;
    // A descriptor that becomes readable when the stop flag is raised (-1: none; the flag is
    // then looked at every 250 ms).
    int wakeFd = -1;
    unsigned interfaceIndex = 0;  // 0: every interface
    // A cycle ends after this long without a new host.
    std::uint32_t cycleMs = 5000;
    // How long an instance's SRV record is waited for before its host is looked for by the
    // instance's name (the port-0 report).
    std::uint32_t srvWaitMs = 2000;
    // Counts the cycles that ended (null: not counted); for tests and figures.
    std::atomic<unsigned>* cyclesEnded = nullptr;
    const char* service = kMdnsDdmService;
    const char* domain = kMdnsDdmDomain;
};

// One discovery run on the calling thread, until the stop flag is raised. 1 when it ended by
// the flag, 0 when the options are unusable (no stop flag, no report function).
int run_mdns_discovery(MdnsHostFoundFn report, void* user, const MdnsDiscoverOptions& options);

// The process's discovery thread ("mdns_discover_thread"): starting stops (and waits for) a
// running one first; `options` null means the defaults above (its stop and wakeFd are
// ignored: the thread has its own). False when the thread cannot be started.
bool mdns_discover_start(MdnsHostFoundFn report, void* user,
                         const MdnsDiscoverOptions* options = nullptr);
// Raises the stop flag, wakes the thread and waits for it to end. Nothing is reported after it
// returns. Safe when no discovery runs.
void mdns_discover_stop();
// True while the thread runs.
bool mdns_discover_running();
