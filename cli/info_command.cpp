#include "info_command.h"

#include <ostream>
#include <string>

#include "common/text_conversion.h"
#include "package/build_package.h"

namespace {

// The version rows of the release, in the order the Version Information dialog shows them.
struct VersionRow {
    const char* label;
    const char16_t* key;
};
constexpr VersionRow kVersionRows[] = {
    {"Build version", u"build-version"},
    {"Core hardware version", u"core-hw-version"},
    {"Core firmware version", u"core-fw-version"},
    {"Server firmware version", u"server-fw-version"},
    {"Server hardware version", u"server-hw-version"},
    {"Server UI version", u"server-ui-version"},
};

}  // namespace

int RunInfoCommand(std::ostream& out) {
    const bool hasImage = LoadBuildPackage();
    out << "Model:                   " << ToUtf8(UnitProperties.GetText(u"model")) << "\n";
    for (const VersionRow& row : kVersionRows) {
        const char16_t* value = UnitProperties.GetValue(row.key);
        if (!value || std::u16string_view(value) == u"-not-present-") continue;
        out << row.label << ":" << std::string(24 - std::char_traits<char>::length(row.label), ' ')
            << ToUtf8(value) << "\n";
    }
    if (!hasImage) {
        out << "Application image:       none in this build\n";
        return 1;
    }
    out << "Application image:       " << ApplicationImage.RecordCount << " Intel HEX records\n";
    return 0;
}

int RunVersionCommand(std::ostream& out) {
    LoadBuildPackage();
    out << "reflasher-cli " << REFLASHER_VERSION << "\n";
    out << "release " << ToUtf8(UnitProperties.GetText(u"model")) << ' '
        << ToUtf8(UnitProperties.GetText(u"build-version")) << "\n";
    return 0;
}
