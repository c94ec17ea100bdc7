#pragma once

#include <cstdint>
#include <string>

#include "messages/string_table.h"
#include "messages/window_message_ids.h"
#include "messages/window_registry.h"

// How the bootloader workers report: posted, never looked at (a window may be gone by now).
inline void Report(WindowHandle window, std::uint32_t id, std::uintptr_t wParam = 0,
                   std::intptr_t lParam = 0) {
    Windows().post(window, id, wParam, lParam);
}

// The progress line of a step, by its string-table id.
inline void ReportProgressText(WindowHandle window, int step) {
    Windows().post(window, WindowMessage(UM_PROGRESS_TEXT, 0, 0,
                                         MessagePayload::Of(ProgressText(UiText(step)))));
}

// A 32-bit version in lParam, as the 32-bit message parameter carried it: 0xFFFFFFFF reads
// as -1 ("none") and a window takes the version back with static_cast<std::uint32_t>.
inline std::intptr_t VersionParam(std::uint32_t version) {
    return static_cast<std::intptr_t>(static_cast<std::int32_t>(version));
}
