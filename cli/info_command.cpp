/*
 * Implements the info and version subcommands. Both call LoadBuildPackage and then read
 * UnitProperties for the model and versions; info also reads ApplicationImage for the record
 * count. RunInfoCommand prints aligned label lines or, with --json, one object from PrintInfoJson.
 * Both forms walk the same kVersionRows table and treat a missing key or the value "-not-present-"
 * as absent. Without an image, info still prints what it has but exits with failure.
 */
#include "info_command.h"

#include <jansson.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command_words.h"
#include "cli/exit_codes.h"
#include "cli/json_events.h"
#include "common/printable_text.h"
#include "common/text_conversion.h"
#include "package/build_package.h"

namespace {

// The version rows of the release, in the order the Version Information dialog shows them.
struct VersionRow {
    // The padding in RunInfoCommand assumes each label is at most 24 bytes long.
    const char* label;
    // The key looked up in UnitProperties; with '-' turned into '_' it is also the JSON member
    // name.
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

// The release as one JSON object: "event" ("info") and "schema" as on every JSON line,
// "model", a member per version row named after its key ("build_version", ...; written as the
// other JSON lines write versions, null where the release has none) and "application_records"
// (null without an image).
void PrintInfoJson(bool hasImage, std::ostream& out) {
    std::unique_ptr<json_t, decltype(&json_decref)> info(json_object(), &json_decref);
    json_object_set_new(info.get(), "event", json_string("info"));
    json_object_set_new(info.get(), "schema", json_integer(kJsonSchemaVersion));
    json_object_set_new(info.get(), "model",
                        json_string(ToUtf8(UnitProperties.GetText(u"model")).c_str()));
    for (const VersionRow& row : kVersionRows) {
        // For example, u"core-fw-version" becomes "core_fw_version".
        std::string name = ToUtf8(row.key);
        for (char& c : name)
            if (c == '-') c = '_';
        const char16_t* value = UnitProperties.GetValue(row.key);
        // An absent row is written as null rather than left out, so every info object has the same
        // members.
        json_object_set_new(info.get(), name.c_str(),
                            !value || std::u16string_view(value) == u"-not-present-"
                                ? json_null()
                                : json_string(JsonVersion(ToUtf8(value)).c_str()));
    }
    // The record count is only read when LoadBuildPackage reported an image.
    json_object_set_new(info.get(), "application_records",
                        hasImage ? json_integer(ApplicationImage.RecordCount) : json_null());
    std::unique_ptr<char, decltype(&free)> text(
        json_dumps(info.get(), JSON_COMPACT | JSON_PRESERVE_ORDER | JSON_ENSURE_ASCII), &free);
    // If the dump fails, null is printed, so the output is still a single JSON line.
    out << (text ? text.get() : "null") << "\n";
}

}  // namespace

int RunInfoCommand(int argc, char** argv, std::ostream& out, std::ostream& err) {
    CLI::App app;
    bool json = false;
    app.add_flag("--json", json);
    std::string error;
    switch (
        ReadCommandWords(app, "info", std::vector<std::string>(argv + 2, argv + argc), &error)) {
        case CommandWords::Help:
            out << "Usage: reflasher-cli info [--json]\n\n"
                   "The model, versions and image this build carries (exit 1 without an image).\n\n"
                   "Options:\n"
                   "    --json                 one JSON object instead of the lines\n"
                   "    -h, --help             this help\n";
            return kExitSuccess;
        case CommandWords::Refused:
            err << "reflasher-cli: " << PrintableText(error)
                << " (see reflasher-cli info --help)\n";
            return kExitUsage;
        case CommandWords::Read:
            break;
    }
    // The properties are printed whether or not an image was found; only the exit code and the
    // image line depend on it.
    const bool hasImage = LoadBuildPackage();
    if (json) {
        PrintInfoJson(hasImage, out);
        // Like the text form, the JSON form fails without an image, even though the object was
        // printed.
        return hasImage ? kExitSuccess : kExitCancelled;
    }
    out << "Model:                   " << ToUtf8(UnitProperties.GetText(u"model")) << "\n";
    for (const VersionRow& row : kVersionRows) {
        const char16_t* value = UnitProperties.GetValue(row.key);
        if (!value || std::u16string_view(value) == u"-not-present-") continue;
        // Label and colon are padded to 25 columns so values line up with the "Model:" line:
        // "Build version" (13 bytes) gets 11 spaces.
        out << row.label << ":" << std::string(24 - std::char_traits<char>::length(row.label), ' ')
            << ToUtf8(value) << "\n";
    }
    if (!hasImage) {
        out << "Application image:       none in this build\n";
        // Everything known is printed before this failure exit.
        return 1;
    }
    out << "Application image:       " << ApplicationImage.RecordCount << " Intel HEX records\n";
    return 0;
}

// Ignores whether an image loaded and prints REFLASHER_VERSION, then the release's model and build
// version read from UnitProperties.
int RunVersionCommand(std::ostream& out) {
    LoadBuildPackage();
    out << "reflasher-cli " << REFLASHER_VERSION << "\n";
    out << "release " << ToUtf8(UnitProperties.GetText(u"model")) << ' '
        << ToUtf8(UnitProperties.GetText(u"build-version")) << "\n";
    return 0;
}
