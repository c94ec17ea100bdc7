/*
 * Builds the desktop notice for a finished operation from plain keys: the operation picks a title,
 * the outcome picks "succeeded" or "failed" and a closing phrase, and the device name is converted
 * to UTF-16 before it is shown. Unknown operations and outcomes fall back to generic wording
 * instead of failing.
 */
#include "app/operation_notice.h"

#include "common/network_text.h"

namespace {

// Widens byte by byte, which suits only the ASCII literals of this file; "Update" becomes
// u"Update".
std::u16string Ascii(const char* text) {
    std::u16string out;
    for (; *text != 0; ++text) out += static_cast<char16_t>(*text);
    return out;
}

const char* OperationTitle(const std::string& operation) {
    if (operation == "update") return "Update";
    if (operation == "enter-bootload") return "Enter Bootload";
    if (operation == "exit-bootload") return "Exit Bootload";
    return "Operation";
}

// Any successful operation other than update and enter-bootload reads as a return to the
// application.
const char* WhatHappened(const std::string& operation, const std::string& outcome) {
    if (outcome == "success") {
        if (operation == "update") return "the update is done.";
        if (operation == "enter-bootload") return "the unit is in bootload mode.";
        return "the unit runs its application again.";
    }
    if (outcome == "no-response") return "the unit did not answer.";
    if (outcome == "wrong-response") return "the unit is not one this release can update.";
    if (outcome == "update-failed") return "the update failed; see the window.";
    if (outcome == "bootload-failed") return "the unit did not change its mode; see the window.";
    return "it ended; see the window.";
}

}  // namespace

OperationNotice FinishedOperationNotice(const std::string& operation, const std::string& device,
                                        const std::string& outcome) {
    char16_t name[256] = {};
    // The name is converted into a zero-filled buffer of 256 units before it is shown.
    NetworkNameToUtf16(device, name, 256);
    OperationNotice notice;
    notice.summary =
        Ascii(OperationTitle(operation)) + (outcome == "success" ? u" succeeded" : u" failed");
    notice.body = ShownNetworkText(name) + u": " + Ascii(WhatHappened(operation, outcome));
    return notice;
}
