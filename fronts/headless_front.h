#pragma once

#include <functional>
#include <memory>
#include <ostream>

#include "bootloader/session/transport.h"

class WindowMessage;

// The unit operations without a window: a plain message queue stands in for the main window,
// the workers run exactly as under the desktop program, and every report is printed as it
// arrives, one line each ("UM_PROGRESS_POSITION 8 0", "UM_PROGRESS_TEXT Progress: Application").
enum class HeadlessOperation {
    Update,         // bootload_thread
    ExitBootload,   // exit_bootload_thread
    Query,          // one mode-0 request through the request queue
    EnterBootload,  // mode-1 requests through the queue, re-queued as the main window does
};

struct HeadlessOptions {
    bool updateFirmware = true;    // "Update Firmware" box (needs an image in the build)
    bool factoryDefaults = false;  // "Factory Defaults" box
    bool printPositions = true;    // one line per programmed block
    int maxEnterRounds = 3;        // re-queries after EnterBootload before giving up
};

// Each request gets a fresh transport to the same unit, as the main window builds one per
// operation.
using TransportFactory = std::function<std::unique_ptr<Transport>()>;

// Runs the operation and returns 0 when it succeeded: update succeeded, bootload mode exited,
// the unit answered the query, or the unit ended up in its bootloader. 1 otherwise. The build
// package must be loaded and the sequence flags initialised first (InitSequenceFlags).
int RunHeadless(HeadlessOperation operation, const TransportFactory& makeTransport,
                const HeadlessOptions& options, std::ostream& out);

// The same, handing every report to `observe` as it arrives (on the calling thread) instead of
// printing it: the command-line front end turns them into progress bars and results.
using ReportObserver = std::function<void(const WindowMessage&)>;
int RunHeadlessObserved(HeadlessOperation operation, const TransportFactory& makeTransport,
                        const HeadlessOptions& options, const ReportObserver& observe);
