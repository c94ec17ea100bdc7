/*
 * Maps the window's text ids to fixed UTF-16 texts. UiText() looks an id up and caps the result at
 * kUiTextUnits - 1 code units. ProgressText() fills the step name into the progress format text
 * and caps the result at kProgressUnits - 1 code units. All the texts are string literals, so the
 * views that UiText returns stay valid for as long as the program runs.
 */
#include "messages/string_table.h"

#include <algorithm>
#include <iterator>

namespace {

// Pairs an id with a view of a literal, so the table can be constexpr.
struct Entry {
    int id;
    std::u16string_view text;
};

// The lookup is a linear search, so the order of entries does not matter; if an id appeared twice,
// the first entry would win.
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
    {ids::kDefaultsRestored, u"The factory defaults were restored."},
    {ids::kNotInBootloader, u"The unit runs its application: enter Bootload Mode first."},
    {ids::kNoImageData, u"The build's image holds no data records; the unit was not erased."},
    {ids::kBlockTooLarge,
     u"A block of the build's image is too large for the route to the unit; the unit was not "
     u"erased."},
    {ids::kEraseRefused, u"The unit refused to erase its application."},
    {ids::kEraseUnanswered, u"The unit did not answer the erase."},
    {ids::kStartRefused, u"The unit refused to start programming."},
    {ids::kStartUnanswered, u"The unit did not answer the start of programming."},
    {ids::kRecordsRefused, u"The unit refused a block of records."},
    {ids::kRecordsUnanswered, u"The unit stopped answering while records were sent."},
    {ids::kEndRefused, u"The unit refused the end of programming."},
    {ids::kEndUnanswered, u"The unit did not answer the end of programming."},
    {ids::kDefaultsRefused, u"The unit refused to restore its factory defaults."},
    {ids::kDefaultsUnanswered, u"The unit did not answer the factory defaults request."},
    {ids::kStillInApplication, u"The unit keeps running its application."},
};

}  // namespace

std::u16string_view UiText(int id) {
    auto found = std::find_if(std::begin(kTable), std::end(kTable),
                              [id](const Entry& entry) { return entry.id == id; });
    // An id that is not in the table gives an empty view.
    if (found == std::end(kTable)) return {};
    // substr with a count longer than the text returns the whole text, so short texts come back
    // unchanged.
    return found->text.substr(0, kUiTextUnits - 1);
}

std::u16string ProgressText(std::u16string_view step) {
    // The text is copied, because the step is spliced into it below.
    std::u16string text(UiText(ids::kProgressFormat));
    // Only the first "%s" is replaced: the step "Erase" gives "Progress: Erase". A format without
    // "%s" is returned with no step in it.
    const std::size_t slot = text.find(u"%s");
    if (slot != std::u16string::npos) text.replace(slot, 2, step);
    // The cap is in UTF-16 code units and is applied after the step has been inserted.
    if (text.size() > kProgressUnits - 1) text.resize(kProgressUnits - 1);
    return text;
}
