/*
 * Runs one timed DNS-SD browse for conmon devices on a worker thread and reports each device that
 * carries a manufacturer and model id through a callback, which by default posts a UnitRecord to a
 * window. The browse's callbacks run inside processOnce on the browsing thread and reach its state
 * through the UnitBrowseContext pointer attached to the db_browse. start_ip_discover and
 * stop_ip_discover share one mutex-guarded thread slot and one stop flag that the browse loop
 * polls between passes.
 */
#include "discovery/units/unit_browser.h"

#include <net/if.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "common/ignore_result.h"
#include "common/network_text.h"
#include "common/text_conversion.h"
#include "dante/runtime/dante_runtime.h"
#include "discovery/browse/browse_log.h"
#include "discovery/browse/conmon_txt.h"
#include "discovery/browse/db_browse.h"
#include "messages/window_message_ids.h"

namespace {

constexpr int kPublicStateIdle = 0;
constexpr int kPublicStateConnected = 6;
constexpr std::uint32_t kAdhocDomainNumber = 0xFFFF;
constexpr unsigned kSocketBudget = 17;  // the browse socket and 16 resolves

// Read once per browse that has no matching interface; while it is null, the default info counts
// as idle and the browse is refused.
std::atomic<UnitBrowseDomainFn> g_domainInfo{nullptr};

// Lives on run_unit_browse's stack; the browse is deleted before that function returns, which
// bounds how long callbacks may use it.
struct UnitBrowseContext {
    DanteRuntime* runtime = nullptr;
    EventLoop* loop = nullptr;
    db_browse* browse = nullptr;
    bool running = false;
    bool changed = false;
    // Time of the latest device report; the quiet-time test counts from it.
    std::chrono::steady_clock::time_point lastReport{};
    UnitReportFn report = nullptr;
    WindowHandle target = 0;
};

// The interface whose name is exactly `name` (the Linux interface name stands in for the
// adapter's alias); 0 when there is none.
std::uint32_t FindInterface(const std::string& name) {
    struct if_nameindex* table = if_nameindex();
    if (table == nullptr) return 0;
    std::uint32_t index = 0;
    // The table ends at a row whose index is 0; the loop also stops at the first match.
    for (struct if_nameindex* row = table; row->if_index != 0 && index == 0; ++row)
        if (row->if_name != nullptr && name == row->if_name) index = row->if_index;
    if_freenameindex(table);
    return index;
}

void OnBrowseDevice(db_browse* browse, const db_browse_event* event, int) {
    if (event->kind != kDbEventDevice || event->device == nullptr) return;
    const db_browse_device* device = event->device;
    if ((db_browse_device_get_service_flags(device) & kDbTypeConmon) == 0) return;
    const std::uint8_t* mf = db_browse_device_get_manufacturer_id(device);
    const std::uint8_t* model = db_browse_device_get_model_id(device);
    if (mf == nullptr || model == nullptr) return;
    char16_t name[256] = {};
    // The name is UTF-8 as it came over the network, whatever this computer's locale.
    NetworkNameToUtf16(db_browse_device_get_name(device), name, 256);
    auto* ctx = static_cast<UnitBrowseContext*>(db_browse_get_context(browse));
    if (ctx == nullptr) return;
    // Stamped even when no report callback is set, so each device still restarts the quiet time.
    ctx->lastReport = std::chrono::steady_clock::now();
    if (ctx->report != nullptr)
        ctx->report(ctx->target, ConmonId8Number(mf), ConmonId8Number(model), name);
}

void OnBrowseChanged(db_browse* browse) {
    auto* ctx = static_cast<UnitBrowseContext*>(db_browse_get_context(browse));
    if (ctx != nullptr) ctx->changed = true;
}

std::mutex g_threadMutex;
std::thread g_thread;
std::atomic<int> g_stop{0};

}  // namespace

void unit_browse_set_domain_info(UnitBrowseDomainFn fn) {
    g_domainInfo = fn;
}

int run_unit_browse(const std::string& network, UnitReportFn report, WindowHandle window,
                    std::uint32_t lockWaitMs, const std::atomic<int>* stop,
                    UnitBrowseOutcome* outcome, std::int64_t browseMs, std::int64_t quietMs) {
    UnitBrowseOutcome local;
    UnitBrowseOutcome& out = outcome != nullptr ? *outcome : local;
    out = UnitBrowseOutcome{};
    // A lock that is not obtained returns 0 with lockObtained still false, which is how callers
    // tell it apart from a refused browse.
    if (!dante_lock_acquire(lockWaitMs)) return 0;
    out.lockObtained = true;
    DanteContext* dante = dante_context();
    if (dante == nullptr) {
        dante_lock_release();
        return static_cast<int>(SdkError::INVALIDSTATE);
    }
    db_browse_config config;
    // An empty name and a name that matches no interface both fall through to the domain check.
    const std::uint32_t index = network.empty() ? 0 : FindInterface(network);
    if (index != 0) {
        out.networkFound = true;
        config.interfaceIndex[0] = index;
        config.networkMask = 0x1;
    } else {
        const UnitBrowseDomainFn fn = g_domainInfo;
        const UnitBrowseDomainInfo domain = fn != nullptr ? fn() : UnitBrowseDomainInfo{};
        // The browse is refused when the domain side is idle, or connected but in the ad-hoc
        // domain; with no domain function the default info is idle, so it is refused too. Any
        // other state browses with the default configuration.
        if (domain.publicState == kPublicStateIdle ||
            (domain.publicState == kPublicStateConnected &&
             domain.domainNumber == kAdhocDomainNumber)) {
            out.refused = true;
            dante_lock_release();
            return 0;
        }
    }
    UnitBrowseContext ctx;
    ctx.runtime = dante_context_runtime(dante);
    ctx.loop = dante_context_event_loop(dante);
    ctx.report = report;
    ctx.target = window;
    // Each step runs only if the one before it succeeded, so `status` ends as the error of the
    // step that failed, or SUCCESS.
    SdkError status = db_browse_create(ctx.runtime, kDbTypeConmon, &ctx.browse);
    if (status == SdkError::SUCCESS)
        status = db_browse_set_socket_budget(ctx.browse, kSocketBudget);
    if (status == SdkError::SUCCESS) {
        db_browse_set_device_callback(ctx.browse, OnBrowseDevice);
        db_browse_set_changed_callback(ctx.browse, OnBrowseChanged);
        // The context is attached before starting, so the first callbacks already find it.
        db_browse_set_context(ctx.browse, &ctx);
        status = db_browse_set_vendor_filter(ctx.browse, kBuildVendorId);
    }
    if (status == SdkError::SUCCESS) {
        status = db_browse_start(ctx.browse, &config);
        // Read after every start attempt, failed or not, so the outcome carries the DNS-SD error.
        out.dnssdError = db_browse_last_dnssd_error(ctx.browse);
    }
    if (status == SdkError::SUCCESS) {
        ctx.running = true;
        const auto start = std::chrono::steady_clock::now();
        // Since when the first answers have been in without a break; a resolve that starts
        // again (a new instance) restarts it.
        bool answered = false;
        std::chrono::steady_clock::time_point answersIn{};
        while (stop == nullptr || stop->load() == 0) {
            IgnoreResult(processOnce(ctx.loop),
                         "a failed pass reports itself, and the caller's own bound ends the wait");
            if (ctx.changed) {
                db_browse_log("Network changed\n");
                ctx.changed = false;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now - start > std::chrono::milliseconds(browseMs)) break;
            // With no quiet time, only the stop flag and browseMs end the loop.
            if (quietMs <= 0) continue;
            // The quiet clock is held off until the service reports its first answers; losing that
            // mark resets it.
            if (!db_browse_first_answers_in(ctx.browse)) {
                answered = false;
                continue;
            }
            if (!answered) answersIn = now;
            answered = true;
            // Quiet is measured from whichever is later, the answers coming in or the last report.
            // Example: answers in at 1200 ms, last unit at 1500 ms, quietMs 500, so the loop ends
            // on the first pass at or after 2000 ms.
            const auto quietFrom = std::max(answersIn, ctx.lastReport);
            if (now - quietFrom >= std::chrono::milliseconds(quietMs)) {
                out.endedEarly = true;
                break;
            }
        }
    }
    if (ctx.running) {
        IgnoreResult(db_browse_stop(ctx.browse), "stopping cannot fail");
        ctx.running = false;
    }
    if (ctx.browse != nullptr) db_browse_delete(ctx.browse);
    dante_lock_release();
    return static_cast<int>(status);
}

void report_unit(WindowHandle window, std::uint64_t manufacturer, std::uint64_t model,
                 const char16_t* name) {
    std::unique_ptr<UnitRecord> record(new (std::nothrow) UnitRecord{});
    if (!record) return;
    // At most 63 units are copied into the zero-filled record, so name[63] stays the terminator.
    std::size_t n = 0;
    while (n < 63 && name[n] != 0) ++n;
    std::memcpy(record->name, name, n * sizeof(char16_t));
    record->window = window;
    record->manufacturer = manufacturer;
    record->model = model;
    Windows().post(window,
                   WindowMessage(UM_UNIT_FOUND, 0, 0, MessagePayload::Own(std::move(record))));
}

bool start_ip_discover(WindowHandle window, const std::u16string& network) {
    std::lock_guard lock(g_threadMutex);
    // A running browse is stopped and joined first, so one browser thread runs at a time.
    if (g_thread.joinable()) {
        g_stop = 1;
        g_thread.join();
    }
    // Cleared only after the join; a raised flag would end the new thread at once.
    g_stop = 0;
    try {
        // The network name is cut to 255 UTF-16 units before conversion. No quiet time is passed,
        // so the browse runs its full default length unless stopped.
        g_thread = std::thread([window, name = ToUtf8(network.substr(0, 255))] {
            auto end = std::make_unique<UnitBrowseEnd>();
            end->status = run_unit_browse(name, report_unit, window, kUnitBrowseLockWaitMs, &g_stop,
                                          &end->outcome);
            Windows().post(
                window, WindowMessage(UM_BROWSE_ENDED, 0, 0, MessagePayload::Own(std::move(end))));
        });
    } catch (...) {
        // std::thread throws when no thread can be started; the slot is then left not joinable.
        return false;
    }
    return true;
}

void stop_ip_discover() {
    std::lock_guard lock(g_threadMutex);
    g_stop = 1;
    if (g_thread.joinable()) g_thread.join();
}
