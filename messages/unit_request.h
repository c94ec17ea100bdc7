#pragma once

#include <cstdint>
#include <memory>

#include "bootloader/session/transport.h"
#include "messages/window_registry.h"

// What a window hands to a worker: where to report, the pipe to the unit, and what to do.
// The request owns its transport until a worker attaches it to a session, so a request that is
// dropped unprocessed (superseded in the queue, or never queued) still releases its transport.
struct UnitRequest {
    // The window that receives the reports.
    WindowHandle window = 0;
    std::unique_ptr<Transport> transport;
    // 0: report the unit's mode and versions. 1: also put a unit that runs its application
    // into its bootloader. Not used by the update and exit workers.
    std::uint32_t mode = 0;
};

inline constexpr std::uint32_t kQueryOnly = 0;
inline constexpr std::uint32_t kQueryAndEnterBootload = 1;

// The one request of the update and exit-bootload workers, filled by the main window before
// it starts either (only one of them runs at a time).
extern UnitRequest GlobalRequest;
