#pragma once

#include <functional>
#include <optional>
#include <string>

#include "history/history_entry.h"

class WindowMessage;

// What the desktop window appends to the history: its Update, Enter Bootload and Exit Bootload
// operations and what they came to, read from the workers' reports as the window gets them.
// Outcomes and codes are named as reflasher-cli names them, so that both read alike.
class WindowHistory {
  public:
    // `now`: seconds on a steady clock; `release`: the release's version text.
    WindowHistory(std::function<double()> now, std::string release, std::string host);

    // The user pressed the button with control id `id`, with `device` in the device name field
    // and `application` shown as the unit's application version. Anything but the three
    // operations' buttons is ignored; a press that is cancelled at its prompt leaves nothing,
    // since only an outcome report makes an entry.
    void command(int id, const std::string& device, const std::string& application);

    // Takes a worker report; the entry to append when it ends the operation under way.
    std::optional<HistoryEntry> take(const WindowMessage& message);

  private:
    std::optional<HistoryEntry> finish(int exitCode, const std::string& outcome);

    std::function<double()> now_;
    std::string release_;
    std::string host_;
    HistoryEntry pending_;
    bool armed_ = false;
    bool programming_ = false;  // the progress is the image's records
    double start_ = 0;
};
