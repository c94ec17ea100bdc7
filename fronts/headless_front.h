#pragma once

#include <functional>
#include <memory>
#include <ostream>

#include "bootloader/session/transport.h"
#include "fronts/operation.h"
#include "fronts/report_reading.h"

class WindowMessage;

// The unit operations without a window: a plain message queue stands in for the main window,
// the workers run exactly as under the desktop program, and every report is printed as it
// arrives, one line each ("UM_PROGRESS_POSITION 8 0", "UM_PROGRESS_TEXT Progress: Application").
using HeadlessOperation = Operation;

struct HeadlessOptions {
    bool updateFirmware = true;    // "Update Firmware" box (needs an image in the build)
    bool factoryDefaults = false;  // "Factory Defaults" box
    bool printPositions = true;    // one line per programmed block
    int maxEnterRounds = ReportReader::kEnterRounds;  // re-queries after EnterBootload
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

// The same for a front that keeps the reading: runs `reader`'s operation, handing every report
// to `observe` and then to `reader`, whose effect goes to `onEffect` (may be empty); it
// re-queries as the reader asks. The reader's outcome is the operation's.
using EffectObserver = std::function<void(const ReportEffect&)>;
void RunReading(ReportReader& reader, const TransportFactory& makeTransport,
                const HeadlessOptions& options, const ReportObserver& observe,
                const EffectObserver& onEffect = {});

// The boxes of an update as these options and the build give them.
UpdateChoice ChoiceOf(const HeadlessOptions& options);
