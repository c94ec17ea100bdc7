#include "bootloader/session/boot_command.h"

CommandRule RuleForCommand(std::uint8_t command) {
    // Both forms of a code share its rule; codes outside 1..16, and 8, are no commands.
    switch (PlainCode(command)) {
        case ReadBootInfo:
        case EraseApplication:
        case ReadApplicationVersion:
        case FactoryDefaults:
        case ProgramStart:
        case ProgramEnd:
        case EnterBootload:
        case 5:
        case 7:
            return {PayloadKind::None, 0, 0};
        case ProgramRecords:
            return {PayloadKind::CallerBytes, 0, 0};
        case RunApplication:
            // The unit leaves its bootloader at once; a retransmission would reach the application.
            return {PayloadKind::None, 1, 10};
        case 6:
            return {PayloadKind::Fixed72, 0, 0};
        case 10:
            return {PayloadKind::ZeroTerminated, 0, 0};
        case ExitBootload:
        case 13:
            return {PayloadKind::None, 1, 0};
        default:
            return {PayloadKind::Refused, 0, 0};
    }
}
