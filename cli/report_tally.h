#pragma once

#include <cstdint>
#include <string>

#include "cli/cli_options.h"

class WindowMessage;

// The unit as one version query found it.
struct UnitStatus {
    bool found = false;                   // the unit answered ReadBootInfo
    bool inBootloader = false;            // it runs its bootloader (else its application)
    std::uint16_t bootloaderVersion = 0;  // major * 256 + minor, in the bootloader only
    std::uint32_t applicationVersion = 0xFFFFFFFFu;  // major * 65536 + minor; 0 or -1: none
};

// "bootloader", "application", or "not found".
const char* ModeName(const UnitStatus& status);
// "1.0" from major * 256 + minor.
std::string BootloaderVersionText(std::uint16_t version);

// Where an operation stands while its reports come in.
struct ProgressState {
    std::string step;  // "Initializing", "Application", "Factory Defaults"
    std::int32_t done = 0;
    std::int32_t total = 0;
};

// Turns the worker reports of one unit operation into its outcome, as the main window would
// read them: the first outcome report decides (an exit that found no unit reports "no response"
// and then a failed exit; the first says more).
class ReportTally {
  public:
    explicit ReportTally(UnitCommand command) : command_(command) {}

    // Takes one report; true when it moved the progress (step, range or position).
    bool take(const WindowMessage& message);

    // The exit code once every report is in; kExitBootloadFailed / kExitUpdateFailed when the
    // operation ended without any outcome report.
    int exitCode() const;
    // The text the desktop would show for the outcome ("The firmware updated successfully.").
    std::u16string resultText() const;

    const ProgressState& progress() const { return progress_; }
    // Records the unit accepted: the progress position while the image was being programmed.
    std::int32_t recordsSent() const { return recordsSent_; }
    // The last finished version query of the run (queries and enter-bootload).
    const UnitStatus& status() const { return status_; }
    bool queried() const { return queried_; }

  private:
    void finishQuery();

    UnitCommand command_;
    ProgressState progress_;
    std::int32_t recordsSent_ = 0;
    int outcome_ = -1;
    // The query under way and the last finished one.
    UnitStatus round_;
    bool roundApplication_ = false;
    UnitStatus status_;
    bool queried_ = false;
    bool everFound_ = false;
};
