#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "discovery/units/unit_record.h"

// The unit browser: one worker thread that browses the Dante conmon devices of the maker for
// five seconds and posts every one that carries a manufacturer and model id to the window that
// asked, as UM_UNIT_FOUND with a UnitRecord. It holds DanteLock for the whole browse, so every
// other Dante user waits until it ends (or until it is stopped).

using UnitReportFn = void (*)(WindowHandle window, std::uint64_t manufacturer, std::uint64_t model,
                              const char16_t* name);

// What the domain side says about browsing without a chosen network: its public state (0 idle:
// no Domain Manager in use; 6 connected) and the current domain's number (0xFFFF: ad-hoc).
struct UnitBrowseDomainInfo {
    int publicState = 0;
    std::uint32_t domainNumber = 0xFFFF;
};
// Set by the domain side; without it, no Domain Manager is in use.
using UnitBrowseDomainFn = UnitBrowseDomainInfo (*)();
void unit_browse_set_domain_info(UnitBrowseDomainFn fn);

// How one browse went, for callers that explain an empty result.
struct UnitBrowseOutcome {
    bool lockObtained = false;
    bool refused = false;       // no network chosen (or not found) and no managed domain
    bool networkFound = false;  // the network name matched an interface
    int dnssdError = 0;         // the DNS-SD service's error when the browse could not start
    bool endedEarly = false;    // the first answers were in and the quiet time passed
};

// How the Discover dialog's browse ended, posted to its window as UM_BROWSE_ENDED once the
// browser thread is done (stopped early or not).
struct UnitBrowseEnd {
    UnitBrowseOutcome outcome;
    int status = 0;  // run_unit_browse's result
};

inline constexpr std::uint32_t kUnitBrowseLockWaitMs = 5000;
inline constexpr std::int64_t kUnitBrowseMs = 5000;
// How long a browse that may end early waits for another unit once the DNS-SD service's first
// answers are in.
inline constexpr std::int64_t kUnitBrowseQuietMs = 500;

// One browse; the status is 0 when the lock was not obtained or browsing was refused, else the
// device browse's error of its last failing step (0 when all succeeded). `browseMs` is the
// browse's length (5000 in the program; tests and the command line may shorten it). With
// `quietMs` above 0 the browse ends sooner: once the DNS-SD service has given its first answers
// (every instance it knew of is resolved) and no unit has been reported for `quietMs`. A browse
// through the Domain Manager has no such mark and runs its full length.
int run_unit_browse(const std::string& network, UnitReportFn report, WindowHandle window,
                    std::uint32_t lockWaitMs, const std::atomic<int>* stop,
                    UnitBrowseOutcome* outcome = nullptr, std::int64_t browseMs = kUnitBrowseMs,
                    std::int64_t quietMs = 0);

// Posts UM_UNIT_FOUND with a new UnitRecord to `window`.
void report_unit(WindowHandle window, std::uint64_t manufacturer, std::uint64_t model,
                 const char16_t* name);

// Starts the browser thread for `window` (stopping and waiting for a running one first); its
// units come as UM_UNIT_FOUND, its end as UM_BROWSE_ENDED.
bool start_ip_discover(WindowHandle window, const std::u16string& network);
// Raises the stop flag and waits for the browser thread to end.
void stop_ip_discover();
