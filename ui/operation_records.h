#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/window_history.h"
#include "ui/desktop_notices.h"

class WindowMessage;

// What the main window keeps of its operations: the user's history, and a desktop notice
// when one ends while the window is in the background.
class OperationRecords {
  public:
    OperationRecords(std::function<double()> now, std::string release, std::string host,
                     std::unique_ptr<DesktopNotices> notices = std::make_unique<DesktopNotices>());
    // The user pressed a button; the press has been answered (started: an operation runs).
    void pressed(const WindowHistory::Press& press);
    void confirmed(bool started);
    // The press was refused: another program holds the unit.
    void refusedBusy();
    // A worker report; `windowActive` whether the window has the user's attention.
    void report(const WindowMessage& message, bool windowActive);
    // The window closes: what is still waiting is written.
    void close();

  private:
    void append(const HistoryEntry& entry);

    WindowHistory history_;
    std::unique_ptr<DesktopNotices> notices_;
};
