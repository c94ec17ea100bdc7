#pragma once

#include <cstdint>

// Command codes of the unit's bootloader protocol. Every code has a sequenced form, the code
// with bit 0x80 set, whose frame carries a 32-bit sequence number after the command byte.
// A plain enum on purpose: callers combine codes with kSequencedFlag.
enum BootCommand : std::uint8_t {
    ReadBootInfo = 1,
    EraseApplication = 2,
    ProgramRecords = 3,
    RunApplication = 4,
    ReadApplicationVersion = 9,
    ExitBootload = 11,
    FactoryDefaults = 12,
    ProgramStart = 14,
    ProgramEnd = 15,
    EnterBootload = 16,
};

inline constexpr std::uint8_t kSequencedFlag = 0x80;

// The sequenced form of a plain code.
constexpr std::uint8_t Sequenced(std::uint8_t code) {
    return static_cast<std::uint8_t>(code | kSequencedFlag);
}
constexpr bool IsSequenced(std::uint8_t code) {
    return (code & kSequencedFlag) != 0;
}
constexpr std::uint8_t PlainCode(std::uint8_t code) {
    return static_cast<std::uint8_t>(code & 0x7F);
}

// What the session does with a command code.
enum class PayloadKind : std::uint8_t {
    Refused,        // the code is not sent at all
    None,           // no payload; `data` and `length` are ignored
    CallerBytes,    // `length` bytes from `data`
    Fixed72,        // exactly 72 bytes from `data`, whatever `length` says
    ZeroTerminated  // the zero-terminated text at `data`, its terminating zero included
};

struct CommandRule {
    PayloadKind payload;
    // Transmissions forced by the code whatever the caller asks (0: the caller's budget).
    std::uint16_t forcedTransmissions;
    // Spacing forced by the code in milliseconds (0: the caller's spacing).
    std::uint16_t forcedSpacingMs;
};

// The rule for a command byte, plain or sequenced.
CommandRule RuleForCommand(std::uint8_t command);
