#pragma once

#include <cstdint>
#include <string>

// What a simulated unit is and how it misbehaves. Everything can be changed while the unit
// runs (SimulatedUnit::configure / faults).

enum class UnitMode : std::uint8_t {
    Application,  // its application runs: answers the version queries and EnterBootload
    Bootloader,   // its bootloader runs: answers the whole command table
    Restarting,   // between modes: answers nothing until the restart is over
};

inline constexpr std::uint32_t kNoApplication = 0xFFFFFFFF;
// Block number meaning "no block" for the block-related faults.
inline constexpr std::uint32_t kNoBlock = 0;
// Count meaning "every answer from now on" for the counted faults.
inline constexpr std::uint32_t kAlways = 0xFFFFFFFF;

struct UnitConfig {
    UnitMode startMode = UnitMode::Bootloader;
    std::uint16_t bootloaderVersion = 0x0100;
    // The extra byte after the version in the ReadBootInfo answer. Without it the unit neither
    // announces nor understands sequenced commands; with an empty modelName as well, its
    // ReadBootInfo answer is the bare 5 bytes (command, version, CRC).
    bool announcesSequenced = true;
    std::string modelName = "TKM-1";
    // Another unit taking over the name: after this many ReadBootInfo answers (0: never) the
    // unit gives `laterModelName` instead.
    std::uint32_t laterModelAfter = 0;
    std::string laterModelName = {};
    // Minor version in the low 16 bits, major in the high 16 bits; kNoApplication for none.
    std::uint32_t applicationVersion = 0x00010000;
    // The version the unit reports after a complete programming (ProgramEnd accepted): by
    // default the application version of the release this build carries, as a unit that took
    // its image reports it.
    std::uint32_t programmedVersion = REFLASHER_SIM_PROGRAMMED_VERSION;
    // Time from the EnterBootload answer until the bootloader answers.
    std::uint32_t enterBootloadDelayMs = 1000;
    // Time from the RunApplication / ExitBootload answer until the application answers.
    std::uint32_t leaveBootloadDelayMs = 0;
    // Extra time the erase answer takes.
    std::uint32_t eraseDurationMs = 0;
    // Keep a log of every frame received (time, command, sequence, length); benchmarks turn
    // it off so that the unit does not allocate per command.
    bool keepLog = true;
};

// Faults for tests. Counters count answers (or blocks) from 1; kNoBlock / 0 switches a fault off.
struct UnitFaults {
    bool silent = false;                      // take every frame, answer none
    std::uint32_t dropEveryNth = 0;           // drop answer n, 2n, 3n, ...
    double dropFraction = 0.0;                // drop this fraction of answers at random ...
    std::uint32_t dropSeed = 1;               // ... from this seed (reproducible)
    std::uint32_t answerDelayMs = 0;          // every answer becomes due this much later
    bool duplicateAnswers = false;            // every answer goes out twice
    std::uint32_t corruptCrcAnswers = 0;      // the next n answers carry a bad CRC (kAlways: all)
    std::uint32_t wrongCommandAnswers = 0;    // the next n answers echo another command byte
    std::uint32_t wrongSequenceAnswers = 0;   // the next n sequenced answers carry sequence + 1
    bool refuseErase = false;                 // EraseApplication answered with status 0
    std::uint32_t refuseBlock = kNoBlock;     // ProgramRecords block n answered with status 0
    bool refuseProgramEnd = false;            // ProgramEnd answered with status 0
    bool refuseFactoryDefaults = false;       // FactoryDefaults answered with status 0
    std::uint32_t stopAfterBlock = kNoBlock;  // silent for good after accepting block n
    bool stayInApplication = false;           // EnterBootload answered, the application runs on
};
