/*
 * Maps the window's string ids to their fixed UTF-16 texts. UiText looks an id up in the table and
 * cuts what it finds to the length a loaded text may have. An id not in the table yields an empty
 * view, and callers get no other sign of the miss.
 */
#include "app/string_table.h"

#include <algorithm>
#include <iterator>

namespace {

// One table row, pairing a string id with its text.
struct Entry {
    int id;
    std::u16string_view text;
};

// The search is linear and stops at the first row with a matching id. If an id appeared twice,
// only its first text could ever be returned.
constexpr Entry kTable[] = {
    {ids::kExitFailed, u"Bootload mode failed to exit."},
    {ids::kClassName, u"REFLASHER"},
    {ids::kInitializing, u"Initializing"},
    {ids::kWarning, u"Warning"},
    {ids::kClose, u"Close"},
    {ids::kCloseQuestion, u"Close the application ?"},
    {ids::kBootloadMode, u"Bootload Mode"},
    {ids::kRememberBootload, u"Please remember to place the selected unit into bootload mode."},
    {ids::kBuildVersion, u"Build Version"},
    {ids::kCoreHardwareVersion, u"Core Hardware Version"},
    {ids::kCoreFirmwareVersion, u"Core Firmware Version"},
    {ids::kServerFirmwareVersion, u"Server Firmware Version"},
    {ids::kServerHardwareVersion, u"Server Hardware Version"},
    {ids::kServerUiVersion, u"Server UI Version"},
    {ids::kApplication, u"Application"},
    {ids::kUnmanaged, u"<unmanaged>"},
    {ids::kExited, u"Bootload mode exited."},
    {ids::kSearching, u"Searching..."},
    {ids::kNotFound, u"Not found"},
    {ids::kFactoryDefaults, u"Factory Defaults"},
    {ids::kBootloadEnabled, u"Bootload Mode Enabled."},
    {ids::kEnterFailed, u"Unable to enter Bootload Mode."},
    {ids::kIdle, u"Idle"},
    {ids::kUpdateSucceeded, u"The firmware updated successfully."},
    {ids::kUpdateFailed, u"The firmware update could not complete."},
    {ids::kSuccess, u"Success"},
    {ids::kError, u"Error"},
    {ids::kFontFace, u"Arial"},
    {ids::kProgressFormat, u"Progress: %s"},
    {ids::kStepSeparator, u": Step "},
    {ids::kFinish, u"Finish"},
    {ids::kNext, u"Next >>"},
};

}  // namespace

std::u16string_view UiText(int id) {
    auto found = std::find_if(std::begin(kTable), std::end(kTable),
                              [id](const Entry& entry) { return entry.id == id; });
    // An unknown id gives an empty view, not an error.
    if (found == std::end(kTable)) return {};
    // The text is cut to kUiTextUnits - 1 code units, leaving room for a terminator. A text of
    // that length or shorter comes back whole.
    return found->text.substr(0, kUiTextUnits - 1);
}
