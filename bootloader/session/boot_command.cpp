#include "bootloader/session/boot_command.h"

CommandRule RuleForCommand(std::uint8_t) { return {PayloadKind::Refused, 0, 0}; }
