#pragma once

#include <cstdint>

// The program's private window messages: how workers report to windows. They start at the
// first application message number (0x8000); the numbers are fixed because windows, workers
// and tests agree on them.
//
// Parameters and who owns what (wParam / lParam / payload):
//   UM_UNIT_FOUND              0 / 0 / the new unit record, owned by the receiver
//   UM_UPDATE_SUCCEEDED        0 / 0
//   UM_UPDATE_FAILED           the step that failed (UpdateStep) / how (StepFailure)
//   UM_PROGRESS_TEXT           0 / 0 / the progress line (std::u16string); only read
//   UM_WRONG_RESPONSE          0 / 0
//   UM_NO_RESPONSE             0 / 0
//   UM_EXIT_BOOTLOAD_RESULT    1 done, 0 failed / 0
//   UM_BOOTLOADER_VERSION      version, major * 256 + minor / 0
//   UM_NO_BOOTLOADER           0 / 0
//   UM_APPLICATION_VERSION     0 / version, major * 65536 + minor; 0 or -1 for none (a 32-bit
//                              value sign-extended: read it with static_cast<std::uint32_t>)
//   UM_QUERY_DONE              0 / 0
//   UM_ENABLE_ENTER_BOOTLOAD   1 enable, 0 disable / 0
//   UM_ENABLE_EXIT_BOOTLOAD    1 enable, 0 disable / 0
//   UM_PROGRESS_RANGE          low end / high end (delivered with send: the worker waits)
//   UM_PROGRESS_POSITION       position / 0
//   UM_ENABLE_UPDATE           1 enable, 0 disable / 0
//   UM_REQUERY_BOOTLOAD        0 / 0
//   UM_ENTER_BOOTLOAD_RESULT   1 accepted, 0 not / 0
//   UM_DOMAIN_MANAGER_FOUND    port / 0 / the host name (std::u16string), owned by the receiver
//   UM_DOMAINS_CLEAR           0 / 0
//   UM_DOMAIN_ADD              domain number / 0 / the domain name (std::u16string), owned by
//                              the receiver
//   UM_DOMAIN_ADD_CURRENT      as UM_DOMAIN_ADD
//   UM_DOMAINS_RESET           0 / 0
//   UM_BROWSE_ENDED            0 / 0 / how the unit browse went (UnitBrowseEnd), owned by the
//                              receiver
//   UM_OTHER_MODEL             0 / 0 / the unit's ReadBootInfo answer (std::vector<std::uint8_t>):
//                              it names a model this build may not program; only read
//
// Texts and records travel in the message's payload rather than as raw pointers in lParam: the
// payload is freed with the message, so a report that reaches no window (its window closed
// meanwhile) frees what it carries, and no text is shared between a worker and a window.
enum WindowMessageId : std::uint32_t {
    WM_APP_FIRST = 0x8000,
    UM_UNIT_FOUND = 32768,
    UM_UPDATE_SUCCEEDED = 32770,
    UM_UPDATE_FAILED = 32771,
    UM_PROGRESS_TEXT = 32772,
    UM_WRONG_RESPONSE = 32773,
    UM_NO_RESPONSE = 32774,
    UM_EXIT_BOOTLOAD_RESULT = 32775,
    UM_BOOTLOADER_VERSION = 32777,
    UM_NO_BOOTLOADER = 32778,
    UM_APPLICATION_VERSION = 32779,
    UM_QUERY_DONE = 32780,
    UM_ENABLE_ENTER_BOOTLOAD = 32781,
    UM_ENABLE_EXIT_BOOTLOAD = 32782,
    UM_PROGRESS_RANGE = 32783,
    UM_PROGRESS_POSITION = 32784,
    UM_ENABLE_UPDATE = 32785,
    UM_REQUERY_BOOTLOAD = 32786,
    UM_ENTER_BOOTLOAD_RESULT = 32787,
    UM_DOMAIN_MANAGER_FOUND = 32788,
    UM_DOMAINS_CLEAR = 32789,
    UM_DOMAIN_ADD = 32790,
    UM_DOMAIN_ADD_CURRENT = 32791,
    UM_DOMAINS_RESET = 32798,
    UM_BROWSE_ENDED = 32800,
    UM_OTHER_MODEL = 32810,
};

// "UM_QUERY_DONE" and so on; "?" for a number that is none of ours. For logs and for
// the reports of the headless front.
const char* WindowMessageName(std::uint32_t id);
