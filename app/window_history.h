#pragma once

#include <functional>
#include <optional>
#include <string>

#include "fronts/report_reading.h"
#include "history/history_entry.h"

class WindowMessage;

// What the desktop window appends to the history: its Update, Enter Bootload and Exit Bootload
// operations and what they came to, read from the workers' reports as the window gets them,
// with the same reading of those reports as the window's own result box. Outcomes and codes are
// named as reflasher-cli names them, so that both read alike.
class WindowHistory {
  public:
    // `now`: seconds on a steady clock; `release`: the release's version text.
    WindowHistory(std::function<double()> now, std::string release, std::string host);

    // What the window was showing when the user pressed a button.
    struct Press {
        int id = 0;               // the button's control id
        std::string device;       // the Device Name field
        std::string application;  // the unit's application version as shown
        bool updateFirmware = false;
        bool factoryDefaults = false;
        std::string domain;  // the Dante domain chosen ("" when none is shown)
    };

    // The user pressed a button. Anything but the three operations' buttons is ignored; an
    // entry still waiting for its follow-up query is handed back to be appended first.
    std::optional<HistoryEntry> command(const Press& press);
    // The press has been answered (its confirmation, if it asked one): `started` when the
    // operation runs. Its seconds count from here; a press that started nothing leaves nothing.
    void confirmed(bool started);
    // The press was refused because another program holds the unit: nothing was sent to it.
    // The entry that says so, to append at once.
    std::optional<HistoryEntry> refusedBusy();

    struct Taken {
        // The operation ended now, with this outcome (for a notice); the unit's state after it
        // may still be unknown.
        std::optional<HistoryEntry> ended;
        // The entry is whole: append it.
        std::optional<HistoryEntry> complete;
    };
    // Takes a worker report.
    Taken take(const WindowMessage& message);

    // The window closes: an entry still waiting for its follow-up query, as far as known.
    std::optional<HistoryEntry> flush();

  private:
    void finish();

    std::function<double()> now_;
    std::string release_;
    std::string host_;
    HistoryEntry pending_;
    ReportReader reading_;
    enum class State { Idle, Pressed, Running, AwaitingQuery } state_ = State::Idle;
    double start_ = 0;
};

// The unit's state as the history writes it: mode and versions from a finished query.
void SetStateAfter(const UnitStatus& status, HistoryEntry& entry);
