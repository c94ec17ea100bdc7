/*
 * Turns the unit's version properties into the rows of the Version Information dialog. Each table
 * row is read in order, rows without a value are dropped, and each kept row takes the next free
 * label/value control pair. Its label is the loaded string followed by a colon, and a notes link
 * is attached only when the caller reports that resource exists.
 */
#include "app/version_rows.h"

#include "app/fill_field.h"
#include "messages/string_table.h"

namespace {

struct RowSpec {
    int labelString;
    std::u16string_view key;
    std::string_view notes;
};

// Six specs for six positions in kVersionPositions, so rows.size() stays below six as an index.
constexpr RowSpec kRows[] = {
    {ids::kBuildVersion, u"build-version", "BUILD_NOTES"},
    {ids::kCoreHardwareVersion, u"core-hw-version", "CORE_HW_NOTES"},
    {ids::kCoreFirmwareVersion, u"core-fw-version", "CORE_FW_NOTES"},
    {ids::kServerFirmwareVersion, u"server-fw-version", "SERVER_FW_NOTES"},
    {ids::kServerHardwareVersion, u"server-hw-version", "SERVER_HW_NOTES"},
    {ids::kServerUiVersion, u"server-ui-version", "SERVER_UI_NOTES"},
};

// Label strings are loaded at most 64 characters long.
constexpr std::size_t kLabelUnits = 64;

}  // namespace

std::vector<VersionRow> VersionRows(const PropertiesContainer& unit,
                                    const std::function<bool(std::string_view)>& hasNotes) {
    std::vector<VersionRow> rows;
    for (const RowSpec& spec : kRows) {
        const char16_t* value = unit.GetValue(spec.key);
        if (value == nullptr) continue;
        auto valueText = FillFieldText(u"%s", value);
        // FillFieldText giving no text drops the row the same way a missing key does.
        if (!valueText) continue;
        // The label is cut to 63 units before the colon is appended, so "Build Version" becomes
        // "Build Version:".
        std::u16string labelString(UiText(spec.labelString).substr(0, kLabelUnits - 1));
        VersionRow row;
        // Positions follow kept rows, not table rows. If only build and server-ui values exist,
        // server-ui takes the second position, with no gap above it.
        row.labelControl = kVersionPositions[rows.size()].label;
        row.valueControl = kVersionPositions[rows.size()].value;
        row.label = FormatOneText(u"%s:", labelString);
        row.value = *valueText;
        // An empty notes string means the label is shown without a link.
        if (hasNotes(spec.notes)) row.notes = std::string(spec.notes);
        rows.push_back(std::move(row));
    }
    return rows;
}
