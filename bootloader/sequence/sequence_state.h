#pragma once

#include <atomic>
#include <cstdint>

#include "bootloader/session/bootloader_session.h"
#include "platform/clock.h"

// The clock of the bootloader workers: the session deadlines and the fixed pauses of the
// update, exit and query workers. It forwards to the real clock unless a test hands it
// another, so a whole update runs on a fake clock in milliseconds.
Clock& SequenceClock();
// Makes the workers' clock forward to `clock` (SystemClock() to go back). Call it only while
// no worker runs.
void UseSequenceClock(Clock& clock);

// The fixed pauses of the workers, in milliseconds.
inline constexpr std::uint32_t kPauseBeforeDefaultsMs = 10;  // after programming
inline constexpr std::uint32_t kPauseSettleMs = 500;         // before RunApplication, at the end
inline constexpr std::uint32_t kPauseEnterBootloadMs =
    5000;  // the unit restarts into its bootloader

// The session shared by the update and exit-bootload workers (never both at once). It lives
// until the program ends and keeps the last run's transport attached until the next run.
extern BootloaderSession GlobalSession;

// Set when the unit's ReadBootInfo answer announced sequenced commands: every later command
// of the run then goes out in its sequenced form.
extern std::atomic<std::uint32_t> SequencedMode;
// The "Update Firmware" and "Factory Defaults" boxes of the main window; written by the main
// thread only while no worker runs.
extern std::atomic<std::uint8_t> UpdateFirmwareFlag;
extern std::atomic<std::uint8_t> FactoryDefaultsFlag;
// Whether the build holds an application image; set at start-up.
extern std::atomic<std::uint8_t> HasImage;
// The progress bar in records handed out, plus 10 for the factory-defaults step. Written by
// the update worker only.
extern std::atomic<std::int32_t> ProgressTotal;
extern std::atomic<std::int32_t> ProgressDone;

// Start-up values: UpdateFirmwareFlag follows HasImage, FactoryDefaultsFlag is off.
void InitSequenceFlags(bool hasImage);
