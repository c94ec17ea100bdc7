/*
 * Discovers hosts that announce a service over multicast DNS and reports each once per run. A run
 * repeats cycles. In each cycle, OnBrowse creates an Instance for each announced name, OnResolve
 * turns its SRV record into a target and port, and OnAddress takes the target's first A record and
 * reports it. RunCycle polls the descriptors of all live references plus an optional wake
 * descriptor, advances instances whose SRV wait expired, and removes finished ones after each
 * pass. The delivered set lives in Run across cycles, while instances are cleared when a cycle
 * ends. A single process-wide thread, guarded by a mutex, runs this with its own stop flag and
 * eventfd.
 */
#include "domains/discovery/mdns_discover.h"

#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "discovery/dnssd/dnssd.h"
#include "discovery/dnssd/dnssd_names.h"
#include "domains/discovery/mdns_host_name.h"

namespace {

using Clock = std::chrono::steady_clock;
// Caps each poll so the stop flag is looked at within 250 ms even without a wake descriptor.
constexpr auto kStopPoll = std::chrono::milliseconds(250);

struct Run;

// One announced instance: its SRV record is resolved, then its host's address record is
// waited for; only a host that answers is reported.
struct Instance {
    Run* run = nullptr;
    std::string name;
    std::uint32_t interfaceIndex = 0;
    DNSServiceRef resolve = nullptr;
    DNSServiceRef address = nullptr;
    // If the SRV resolve is still open when this passes, the host is looked up by the instance's
    // own name instead.
    Clock::time_point srvDeadline;
    std::uint16_t port = 0;
    // Set once the instance has reported, failed a lookup or lost a reference; finished instances
    // are freed after the current poll pass.
    bool finished = false;
};

struct Run {
    MdnsHostFoundFn report = nullptr;
    void* user = nullptr;
    const MdnsDiscoverOptions* options = nullptr;
    std::string regtype;  // the service with a trailing "."
    std::string domain;   // ".local"
    DNSServiceRef browse = nullptr;
    std::list<std::unique_ptr<Instance>> instances;
    // Address record names already taken, lower case: each host is reported once per run.
    std::set<std::string> delivered;
    // Reset at each cycle's start and moved on only by a newly reported host; a cycle ends once
    // cycleMs passed since it.
    Clock::time_point lastNew;
};

// Clears the reference after freeing it, so repeated releases and the liveness check in RunCycle
// never see a freed reference.
void Release(DNSServiceRef& ref) {
    if (ref) DNSServiceRefDeallocate(ref);
    ref = nullptr;
}

// Folds ASCII letters only and strips one trailing dot, so "DDM-1.local." and "ddm-1.local" give
// the same key.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

void OnAddress(DNSServiceRef, DNSServiceFlags flags, std::uint32_t, DNSServiceErrorType error,
               const char* fullname, std::uint16_t rrtype, std::uint16_t, std::uint16_t rdlen,
               const void* rdata, std::uint32_t, void* context) {
    auto* inst = static_cast<Instance*>(context);
    if (inst->finished || error != kDNSServiceErr_NoError || (flags & kDNSServiceFlagsAdd) == 0 ||
        rrtype != kDNSServiceType_A || rdlen != 4 || rdata == nullptr || fullname == nullptr)
        return;
    // Set before the checks below, so only the first usable A record of an instance is considered
    // even when that host is not reported.
    inst->finished = true;
    Run* run = inst->run;
    if (!run->delivered.insert(Lower(fullname)).second) return;  // reported before
    std::string host;
    if (!MdnsHostFromRecordName(fullname, run->domain, &host)) return;
    // Only a new host lengthens the cycle.
    run->lastNew = Clock::now();
    const auto* a = static_cast<const std::uint8_t*>(rdata);
    // Bytes 10,0,0,5 give 0x0A000005.
    const std::uint32_t address =
        std::uint32_t{a[0]} << 24 | std::uint32_t{a[1]} << 16 | std::uint32_t{a[2]} << 8 | a[3];
    run->report(run->user, host.c_str(), inst->port, address);
}

// Starts the A query for `host`. A host outside the domain, or a refused query, finishes the
// instance at once with no reference held.
void LookUpAddress(Instance* inst, const std::string& host) {
    std::string ignored;
    // A host outside the domain is never reported; its address is not asked for.
    if (!MdnsHostFromRecordName(host, inst->run->domain, &ignored) ||
        DNSServiceQueryRecord(&inst->address, 0, inst->interfaceIndex, host.c_str(),
                              kDNSServiceType_A, kDNSServiceClass_IN, OnAddress,
                              inst) != kDNSServiceErr_NoError) {
        inst->address = nullptr;
        inst->finished = true;
    }
}

// No SRV record: the instance is taken for its host's name, with port 0.
void LookUpInstanceHost(Instance* inst) {
    Release(inst->resolve);
    inst->port = 0;
    std::string host;
    // An instance named "ddm-1" gives "ddm-1.local.", with port 0. The resolve is released first
    // so a late SRV reply cannot change the port.
    DnssdAppendEscapedLabel(inst->name, host);
    LookUpAddress(inst, host + inst->run->domain + ".");
}

void OnResolve(DNSServiceRef, DNSServiceFlags, std::uint32_t, DNSServiceErrorType error,
               const char*, const char* hosttarget, std::uint16_t port, std::uint16_t,
               const unsigned char*, void* context) {
    auto* inst = static_cast<Instance*>(context);
    // A resolve error or a missing target falls back to the instance's name.
    if (error != kDNSServiceErr_NoError || hosttarget == nullptr) {
        LookUpInstanceHost(inst);
        return;
    }
    Release(inst->resolve);
    // Port bytes 0x1F 0x90 in network order become 8080.
    inst->port = ntohs(port);
    LookUpAddress(inst, hosttarget);
}

void OnBrowse(DNSServiceRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
              DNSServiceErrorType error, const char* name, const char*, const char*,
              void* context) {
    auto* run = static_cast<Run*>(context);
    if (error != kDNSServiceErr_NoError || (flags & kDNSServiceFlagsAdd) == 0 || name == nullptr)
        return;
    // A repeated announcement of a live instance on the same interface is ignored. After the
    // instance is gone, a new one is made, but the delivered set still stops a second report.
    for (const auto& inst : run->instances)
        if (inst->name == name && inst->interfaceIndex == interfaceIndex) return;
    auto inst = std::make_unique<Instance>();
    inst->run = run;
    inst->name = name;
    inst->interfaceIndex = interfaceIndex;
    inst->srvDeadline = Clock::now() + std::chrono::milliseconds(run->options->srvWaitMs);
    // If the resolve cannot be started, the fallback runs at once.
    if (DNSServiceResolve(&inst->resolve, 0, interfaceIndex, name, run->regtype.c_str(), "local",
                          OnResolve, inst.get()) != kDNSServiceErr_NoError) {
        inst->resolve = nullptr;
        LookUpInstanceHost(inst.get());
    }
    run->instances.push_back(std::move(inst));
}

// Handles a reference whose processing failed. If it is the browse, the browse is released and the
// cycle finds no new instances. Instances owning it are finished, and their references are
// released after the pass.
void Drop(Run& run, DNSServiceRef ref) {
    if (ref == run.browse) Release(run.browse);
    for (auto& inst : run.instances)
        if (inst->resolve == ref || inst->address == ref) inst->finished = true;
}

// Frees every reference of the cycle. The delivered set is kept, so hosts are not reported again
// in later cycles.
void EndCycle(Run& run) {
    for (auto& inst : run.instances) {
        Release(inst->resolve);
        Release(inst->address);
    }
    run.instances.clear();
    Release(run.browse);
}

bool Stopped(const MdnsDiscoverOptions& options) {
    return options.stop->load(std::memory_order_acquire) != 0;
}

// One cycle: browse until no new host came for the cycle's length or the stop flag is raised.
void RunCycle(Run& run) {
    const MdnsDiscoverOptions& options = *run.options;
    const auto cycle = std::chrono::milliseconds(options.cycleMs);
    // Each cycle gets a full cycleMs before it can end.
    run.lastNew = Clock::now();
    const DNSServiceErrorType error = DNSServiceBrowse(
        &run.browse, 0, options.interfaceIndex, run.regtype.c_str(), "local", OnBrowse, &run);
    // Without a browse, the cycle just waits out its length, and the next cycle tries again.
    if (error != kDNSServiceErr_NoError) {
        run.browse = nullptr;
        Log(LogLevel::Warning, "%s: browse failed: %s\n", "run_mdns_discovery",
            DNSServiceErrorText(error));
    }
    while (!Stopped(options)) {
        auto now = Clock::now();
        if (now - run.lastNew >= cycle) break;
        // With a 5000 ms cycle and the last new host 4800 ms ago, the wait is min(200 ms, 250 ms)
        // = 200 ms.
        auto wait = std::min<Clock::duration>(cycle - (now - run.lastNew), kStopPoll);
        // Rebuilt on each pass, because callbacks add and release references between passes.
        std::vector<pollfd> fds;
        std::vector<DNSServiceRef> refs;
        auto watch = [&](DNSServiceRef ref) {
            if (ref == nullptr) return;
            fds.push_back({DNSServiceRefSockFD(ref), POLLIN, 0});
            refs.push_back(ref);
        };
        watch(run.browse);
        for (auto& inst : run.instances) {
            watch(inst->resolve);
            watch(inst->address);
            // A deadline already passed gives a negative wait, which is clamped to 0 below.
            if (inst->resolve) wait = std::min<Clock::duration>(wait, inst->srvDeadline - now);
        }
        // Appended after the references, so the first refs.size() entries of fds line up with
        // refs.
        if (options.wakeFd >= 0) fds.push_back({options.wakeFd, POLLIN, 0});
        // Rounding up keeps a sub-millisecond remainder from becoming a zero-time poll that spins.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        // A failed poll, an interrupted one for example, just starts the next pass.
        if (poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(ms, 0))) < 0)
            continue;
        // A callback may release other references of an instance (never another instance's),
        // so each reference is looked up again before its results are taken.
        for (std::size_t i = 0; i < refs.size() && !Stopped(options); ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const bool alive =
                refs[i] == run.browse ||
                std::any_of(run.instances.begin(), run.instances.end(), [&](const auto& inst) {
                    return inst->resolve == refs[i] || inst->address == refs[i];
                });
            // A reference whose daemon went away stays readable: it is dropped rather than
            // read again and again.
            if (alive && DNSServiceProcessResult(refs[i]) != kDNSServiceErr_NoError)
                Drop(run, refs[i]);
        }
        now = Clock::now();
        for (auto& inst : run.instances)
            if (inst->resolve && now >= inst->srvDeadline) LookUpInstanceHost(inst.get());
        for (auto& inst : run.instances)
            if (inst->finished) {
                Release(inst->resolve);
                Release(inst->address);
            }
        // Finished instances have already had their references released.
        run.instances.remove_if([](const auto& inst) { return inst->finished; });
    }
    EndCycle(run);
    // Counted after the references are freed.
    if (options.cyclesEnded) options.cyclesEnded->fetch_add(1, std::memory_order_release);
}

}  // namespace

// Returns 0 at once without a report function, a stop flag, a service or a domain. Otherwise it
// runs cycles until the flag is raised, with one Run, and so one delivered set, for the whole run.
int run_mdns_discovery(MdnsHostFoundFn report, void* user, const MdnsDiscoverOptions& options) {
    if (report == nullptr || options.stop == nullptr || options.service == nullptr ||
        options.domain == nullptr)
        return 0;
    Run run;
    run.report = report;
    run.user = user;
    run.options = &options;
    // The service is given to DNSServiceBrowse and DNSServiceResolve with a trailing dot.
    run.regtype = std::string(options.service) + ".";
    run.domain = options.domain;
    while (!Stopped(options)) RunCycle(run);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The process's discovery thread.

namespace {

// All four are guarded by gThreadMutex; gStop and gWakeFd are handed to the thread's run.
std::mutex gThreadMutex;
std::thread gThread;
std::atomic<int> gStop{0};
int gWakeFd = -1;

// Caller holds gThreadMutex. It raises the flag, writes to the eventfd to wake the poll, then
// joins before closing the descriptor, so the thread never polls a closed one. Without a thread it
// does nothing.
void StopLocked() {
    if (!gThread.joinable()) return;
    gStop.store(1, std::memory_order_release);
    const std::uint64_t one = 1;
    if (gWakeFd >= 0 && write(gWakeFd, &one, sizeof(one)) < 0) {
        // The flag alone ends the thread within one poll.
    }
    gThread.join();
    if (gWakeFd >= 0) close(gWakeFd);
    gWakeFd = -1;
}

}  // namespace

bool mdns_discover_start(MdnsHostFoundFn report, void* user, const MdnsDiscoverOptions* options) {
    if (report == nullptr) return false;
    std::lock_guard<std::mutex> lk(gThreadMutex);
    StopLocked();
    gStop.store(0, std::memory_order_release);
    // If eventfd fails, the descriptor is -1 and the run relies on the 250 ms poll cap.
    gWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // A copy of the options whose stop and wakeFd are always replaced; the lambda captures it by
    // value, so it lives as long as the thread.
    MdnsDiscoverOptions run = options ? *options : MdnsDiscoverOptions{};
    run.stop = &gStop;
    run.wakeFd = gWakeFd;
    try {
        gThread = std::thread([report, user, run] {
            pthread_setname_np(pthread_self(), "mdns_discover_t");
            run_mdns_discovery(report, user, run);
        });
    } catch (const std::system_error&) {
        if (gWakeFd >= 0) close(gWakeFd);
        gWakeFd = -1;
        return false;
    }
    return true;
}

void mdns_discover_stop() {
    std::lock_guard<std::mutex> lk(gThreadMutex);
    StopLocked();
}

bool mdns_discover_running() {
    std::lock_guard<std::mutex> lk(gThreadMutex);
    return gThread.joinable();
}
