#pragma once

#include <cstddef>
#include <cstdint>

#include "messages/unit_request.h"
#include "messages/update_failure.h"
#include "package/resources.h"

// The update worker: checks that the unit is the build's model with an accepted bootloader,
// erases and programs the build's image when UpdateFirmwareFlag is set, restores the factory
// defaults when FactoryDefaultsFlag is set, and starts the application. Reports go to the
// request's window: progress texts, the progress range (sent: the worker waits until the
// window has taken it), progress positions, and one outcome:
//   UM_NO_RESPONSE        the unit did not answer ReadBootInfo
//   UM_WRONG_RESPONSE     not the build's model, or a bootloader too new
//   UM_UPDATE_FAILED      the unit runs its application, the image cannot be programmed
//                         (checked before the erase), or erase, start, a block, end or factory
//                         defaults refused or unanswered; wParam names the step, lParam how
//                         (update_failure.h)
//   UM_UPDATE_SUCCEEDED   every step done
// The request's transport passes to GlobalSession. Returns the thread's exit code, 0.
unsigned bootload_thread(UnitRequest* request);

// One exchange on GlobalSession in the form SequencedMode asks for. True when answered and,
// for a status answer (exactly 4 bytes: command, status, CRC), when the status is 1; an
// answer of any other length passes.
bool statusExchange(std::uint8_t code, const std::uint8_t* data, int length,
                    std::uint16_t transmissions, std::uint16_t timeout_ms);

// Whether a ReadBootInfo answer (command, version high, version low, one byte, model name,
// CRC) comes from this build's model with a bootloader of version 1.0 or older. A name that
// does not fit 127 characters cannot be the model and is refused.
bool checkIdentity(const std::uint8_t* answer, std::size_t length);

// A step's failure as UM_UPDATE_FAILED carries it; step Unnamed when the step succeeded.
struct [[nodiscard]] StepOutcome {
    UpdateStep step = UpdateStep::Unnamed;
    std::intptr_t detail = 0;  // StepFailure, or the oversized block's number
};

// Whether the build's image can be programmed through a route that carries messages of at
// most `routeLimit` bytes: it holds data records and every packed block fits.
StepOutcome checkImage(std::size_t routeLimit);

// Steps of the update on GlobalSession, reporting to `window`.
StepOutcome programImage(WindowHandle window);
StepOutcome restoreDefaults(WindowHandle window);

// The model this program updates, built in: the release's `model` property, fixed at build time.
inline const char* const kBuildModel = kReleaseModel;
inline constexpr std::uint16_t kNewestBootloader = 0x0100;
