#pragma once

#include <string>

// What the desktop is told when one of the window's operations ends while the window is in the
// background: which unit, which operation, and how it ended.
struct OperationNotice {
    std::u16string summary;  // "Update succeeded"
    std::u16string body;     // "TKM1-A: the firmware is updated."
};

// `operation` and `outcome` as the history names them ("update", "success"); `device` as typed
// or found (shown escaped).
OperationNotice FinishedOperationNotice(const std::string& operation, const std::string& device,
                                        const std::string& outcome);
