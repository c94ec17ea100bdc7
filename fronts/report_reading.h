#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fronts/operation.h"
#include "messages/update_failure.h"

class WindowMessage;

// What the workers' reports mean, for every front alike: the main window and the
// command-line front end feed each report of an operation to a ReportReader and do what the
// returned effect says, so they cannot disagree on an outcome, a text, a follow-up query or an
// Enter Bootload round.

// The unit as one version query found it.
struct UnitStatus {
    bool found = false;                   // the unit answered ReadBootInfo
    bool inBootloader = false;            // it runs its bootloader (else its application)
    std::uint16_t bootloaderVersion = 0;  // major * 256 + minor, in the bootloader only
    std::uint32_t applicationVersion = 0xFFFFFFFFu;  // major * 65536 + minor; 0 or -1: none
    // It named a model this build may not program; `model` is that name, escaped for display.
    bool otherModel = false;
    std::string model;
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

// Whether a progress step is the programming of the image, whose positions count the records
// the unit accepted.
bool IsProgrammingStep(const std::string& step);

enum class Outcome {
    Pending,           // no outcome yet
    Succeeded,         // updated, defaults restored, bootload mode entered or left, unit found
    NoResponse,        // the unit did not answer
    WrongResponse,     // not a unit this build may program
    UpdateFailed,      // a step of the update failed (failedStep() says which)
    ModeChangeFailed,  // bootload mode not entered or not left
    // The update went through, but the unit did not come back with the release's version
    // (fronts/update_check.h decides, after the follow-up query; no report gives it).
    Unverified,
};

// A result for the user: a message box in the window, the result line of the command line.
struct ResultNotice {
    Outcome outcome = Outcome::Pending;
    std::u16string text;
    bool error = false;  // caption "Error" and the error icon, else "Success" and information
};

// What one report asks of the front.
struct ReportEffect {
    std::optional<ResultNotice> notice;  // show this result now
    bool queryAfter = false;             // then queue a mode-0 query
    bool requery = false;                // queue a mode-1 query: another Enter Bootload round
    bool ended = false;                  // the operation is over: give the user the controls back
    bool progressMoved = false;          // the step, range or position changed
};

// The boxes of the update: which of firmware and factory defaults the run does.
struct UpdateChoice {
    bool updateFirmware = true;  // and the build holds an image
    bool factoryDefaults = false;
};

class ReportReader {
  public:
    // Enter Bootload is sent again for at most `maxEnterRounds` re-queries after the first.
    static constexpr int kEnterRounds = 3;

    explicit ReportReader(Operation operation, UpdateChoice choice = {},
                          int maxEnterRounds = kEnterRounds);

    ReportEffect take(const WindowMessage& message);

    Operation operation() const { return operation_; }
    // The first result's outcome; once the operation has ended without one, what its reports
    // add up to (an update or exit without any outcome report did not succeed).
    Outcome outcome() const;
    // The first result's text (a query that found the unit has none).
    std::u16string resultText() const;
    // Whether any result asked for a follow-up query.
    bool queryFollows() const { return queryFollows_; }
    bool ended() const { return ended_; }
    UpdateStep failedStep() const { return failedStep_; }
    // The failed step went unanswered (the unit, or the way to it, fell silent), rather than
    // being refused.
    bool stepUnanswered() const { return stepUnanswered_; }

    const ProgressState& progress() const { return progress_; }
    // Records the unit accepted: the progress position while the image was being programmed.
    std::int32_t recordsSent() const { return recordsSent_; }
    // The last finished version query of the run (queries and enter-bootload).
    const UnitStatus& status() const { return status_; }
    bool queried() const { return queried_; }

  private:
    ReportEffect result(ResultNotice notice, bool queryAfter);
    ReportEffect finishQuery();

    Operation operation_;
    UpdateChoice choice_;
    int maxEnterRounds_;
    int enterRounds_ = 0;
    std::optional<ResultNotice> first_;
    UpdateStep failedStep_ = UpdateStep::Unnamed;
    bool stepUnanswered_ = false;
    bool queryFollows_ = false;
    bool ended_ = false;
    ProgressState progress_;
    std::int32_t recordsSent_ = 0;
    // The query under way and the last finished one.
    UnitStatus round_;
    bool roundApplication_ = false;
    bool roundRequery_ = false;
    UnitStatus status_;
    bool queried_ = false;
    bool everFound_ = false;
};
