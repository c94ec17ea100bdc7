/*
 * Turns a private window message number into its enumerator's name by scanning a fixed table of
 * the 25 UM_ ids, and gives "?" for any other number.
 */
#include "messages/window_message_ids.h"

#include <array>
#include <utility>

const char* WindowMessageName(std::uint32_t id) {
    // The count must match the entries: extra slots would be zero pairs with null names, so
    // looking up 0 would return a null pointer. WM_APP_FIRST has no entry of its own; it equals
    // UM_UNIT_FOUND, so 0x8000 names "UM_UNIT_FOUND".
    static constexpr std::array<std::pair<std::uint32_t, const char*>, 25> kNames{{
        {UM_UNIT_FOUND, "UM_UNIT_FOUND"},
        {UM_UPDATE_SUCCEEDED, "UM_UPDATE_SUCCEEDED"},
        {UM_UPDATE_FAILED, "UM_UPDATE_FAILED"},
        {UM_PROGRESS_TEXT, "UM_PROGRESS_TEXT"},
        {UM_WRONG_RESPONSE, "UM_WRONG_RESPONSE"},
        {UM_NO_RESPONSE, "UM_NO_RESPONSE"},
        {UM_EXIT_BOOTLOAD_RESULT, "UM_EXIT_BOOTLOAD_RESULT"},
        {UM_BOOTLOADER_VERSION, "UM_BOOTLOADER_VERSION"},
        {UM_NO_BOOTLOADER, "UM_NO_BOOTLOADER"},
        {UM_APPLICATION_VERSION, "UM_APPLICATION_VERSION"},
        {UM_QUERY_DONE, "UM_QUERY_DONE"},
        {UM_ENABLE_ENTER_BOOTLOAD, "UM_ENABLE_ENTER_BOOTLOAD"},
        {UM_ENABLE_EXIT_BOOTLOAD, "UM_ENABLE_EXIT_BOOTLOAD"},
        {UM_PROGRESS_RANGE, "UM_PROGRESS_RANGE"},
        {UM_PROGRESS_POSITION, "UM_PROGRESS_POSITION"},
        {UM_ENABLE_UPDATE, "UM_ENABLE_UPDATE"},
        {UM_REQUERY_BOOTLOAD, "UM_REQUERY_BOOTLOAD"},
        {UM_ENTER_BOOTLOAD_RESULT, "UM_ENTER_BOOTLOAD_RESULT"},
        {UM_DOMAIN_MANAGER_FOUND, "UM_DOMAIN_MANAGER_FOUND"},
        {UM_DOMAINS_CLEAR, "UM_DOMAINS_CLEAR"},
        {UM_DOMAIN_ADD, "UM_DOMAIN_ADD"},
        {UM_DOMAIN_ADD_CURRENT, "UM_DOMAIN_ADD_CURRENT"},
        {UM_DOMAINS_RESET, "UM_DOMAINS_RESET"},
        {UM_BROWSE_ENDED, "UM_BROWSE_ENDED"},
        {UM_OTHER_MODEL, "UM_OTHER_MODEL"},
    }};
    // The values are distinct, so the first match is the only one; 32775 gives
    // "UM_EXIT_BOOTLOAD_RESULT".
    for (const auto& [value, name] : kNames) {
        if (value == id) return name;
    }
    return "?";
}
