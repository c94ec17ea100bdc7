/*
 * Implements the history subcommand: it parses its words, reads the history file and prints the
 * entries, all of them or one device's, as a padded text table or as one compact JSON object per
 * entry. RunHistoryCommand drives it. ReadCommandWords chooses between help, a refused command
 * line and a run. ReadHistoryFile fills a HistoryRead whose entries are picked by pointer into
 * rows. PrintTable or EncodeHistoryEvent then formats those rows, and the warning about a damaged
 * file goes to err only after out is flushed.
 */
#include "cli/history_command.h"

#include <jansson.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command_words.h"
#include "cli/exit_codes.h"
#include "cli/json_events.h"
#include "history/history_file.h"

namespace {

// Pads text with spaces to width bytes. Text that already fills the width gets a single space
// instead, so columns never run together. Example: Cell("Time", 21) gives "Time" plus 17 spaces,
// while a 25-byte name gives 26 bytes and pushes the rest of that row right.
std::string Cell(const std::string& text, std::size_t width) {
    // Widths count bytes; a name with multi-byte characters only shifts its own row.
    return text.size() >= width ? text + ' ' : text + std::string(width - text.size(), ' ');
}

// An unknown value still takes a visible cell, so a before or after pair always reads as two
// words.
std::string OrDash(const std::string& text) {
    return text.empty() ? "-" : text;
}

// The header widths here must match the widths used for each cell in the loop below.
void PrintTable(const std::vector<const HistoryEntry*>& rows, std::ostream& out) {
    out << Cell("Time", 21) << Cell("Device", 20) << Cell("Operation", 15) << Cell("Outcome", 16)
        << Cell("Cause", 16) << Cell("Before", 22) << Cell("After", 22) << Cell("Release", 8)
        << Cell("Records", 8) << Cell("Seconds", 8) << "Host\n";
    for (const HistoryEntry* e : rows) {
        char seconds[32];
        // One decimal place only: 12.46 seconds prints as 12.5.
        std::snprintf(seconds, sizeof seconds, "%.1f", e->seconds);
        // The outcome cell joins the outcome name with the exit code in brackets, so exit code 3
        // shows as the name followed by "(3)". The before and after cells join mode and
        // application version with a space, and each unknown half shows as a dash.
        out << Cell(PrintableText(e->time), 21) << Cell(PrintableText(e->device), 20)
            << Cell(PrintableText(e->operation), 15)
            << Cell(PrintableText(e->outcome) + " (" + std::to_string(e->exitCode) + ")", 16)
            << Cell(PrintableText(OrDash(e->cause)), 16)
            << Cell(PrintableText(OrDash(e->beforeMode) + " " + OrDash(e->beforeApplication)), 22)
            << Cell(PrintableText(OrDash(e->afterMode) + " " + OrDash(e->afterApplication)), 22)
            << Cell(PrintableText(OrDash(e->release)), 8) << Cell(std::to_string(e->recordsSent), 8)
            << Cell(seconds, 8) << PrintableText(OrDash(e->host)) << '\n';
    }
}

json_t* TextOrNull(const std::string& text) {
    // Empty text becomes JSON null, which is how an entry marks a field that was not known.
    if (text.empty()) return json_null();
    json_t* value = json_stringn(text.data(), text.size());
    // Read from a file: a text that is not UTF-8 goes out with its bad bytes escaped.
    return value ? value : json_string(PrintableText(text).c_str());
}

// One operation as --json shows it: the members of the history's lines, every one of them on
// every line (null where it was not known), the versions as the other JSON lines write them.
std::string EncodeHistoryEvent(const HistoryEntry& e) {
    // The holder owns the object. json_object_set_new takes over each value's reference, so the
    // single decref when the holder goes out of scope frees the whole tree.
    std::unique_ptr<json_t, decltype(&json_decref)> holder(json_object(), &json_decref);
    json_t* o = holder.get();
    json_object_set_new(o, "event", json_string("history"));
    json_object_set_new(o, "schema", json_integer(kJsonSchemaVersion));
    json_object_set_new(o, "time", TextOrNull(e.time));
    json_object_set_new(o, "device", TextOrNull(e.device));
    json_object_set_new(o, "operation", TextOrNull(e.operation));
    // Modes and versions are converted by JsonMode and JsonVersion first; when that gives empty
    // text, the member is null.
    json_object_set_new(o, "before_mode", TextOrNull(JsonMode(e.beforeMode)));
    json_object_set_new(o, "before_application_version",
                        TextOrNull(JsonVersion(e.beforeApplication)));
    json_object_set_new(o, "after_mode", TextOrNull(JsonMode(e.afterMode)));
    json_object_set_new(o, "after_application_version",
                        TextOrNull(JsonVersion(e.afterApplication)));
    json_object_set_new(o, "after_bootloader_version", TextOrNull(JsonVersion(e.afterBootloader)));
    json_object_set_new(o, "release", TextOrNull(JsonVersion(e.release)));
    json_object_set_new(o, "factory_defaults", json_boolean(e.factoryDefaults));
    json_object_set_new(o, "domain", TextOrNull(e.domain));
    json_object_set_new(o, "outcome", TextOrNull(e.outcome));
    json_object_set_new(o, "cause", TextOrNull(e.cause));
    json_object_set_new(o, "records_sent", json_integer(e.recordsSent));
    json_object_set_new(o, "seconds", json_real(e.seconds));
    json_object_set_new(o, "exit_code", json_integer(e.exitCode));
    json_object_set_new(o, "host", TextOrNull(e.host));
    json_object_set_new(o, "program", TextOrNull(e.program));
    // JSON_PRESERVE_ORDER keeps the members in the order set above, JSON_ENSURE_ASCII escapes
    // every non-ASCII character, and JSON_REAL_PRECISION(6) keeps six significant digits of
    // seconds.
    std::unique_ptr<char, decltype(&free)> text(
        json_dumps(o,
                   JSON_COMPACT | JSON_PRESERVE_ORDER | JSON_ENSURE_ASCII | JSON_REAL_PRECISION(6)),
        &free);
    // When the dump fails, the result is empty and the caller prints an empty line for that entry.
    return text ? std::string(text.get()) : std::string();
}

}  // namespace

int RunHistoryCommand(int argc, char** argv, std::ostream& out, std::ostream& err) {
    bool json = false;
    std::string device;
    CLI::App app;
    app.add_flag("--json", json);
    CLI::Option* deviceOption =
        app.add_option("--device", device)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    std::string error;
    // argv[0] and argv[1] are the program and the command word, so the options start at argv + 2.
    switch (
        ReadCommandWords(app, "history", std::vector<std::string>(argv + 2, argv + argc), &error)) {
        case CommandWords::Help:
            out << "Usage: reflasher-cli history [--device NAME] [--json]\n\n"
                   "The unit operations run from this computer, oldest first.\n\n"
                   "Options:\n"
                   "    --device NAME          only this unit's\n"
                   "    --json                 one JSON object per operation\n"
                   "    -h, --help             this help\n";
            return kExitSuccess;
        case CommandWords::Refused:
            err << "reflasher-cli: " << PrintableText(error)
                << " (see reflasher-cli history --help)\n";
            return kExitUsage;
        case CommandWords::Read:
            break;
    }
    // Filtering depends on whether --device was given, not on its text, so --device "" matches
    // only entries whose device is empty.
    const bool filter = deviceOption->count() > 0;
    const std::string path = HistoryPath();
    HistoryRead read;
    // A history that exists but cannot be read ends the command with kExitCancelled and prints
    // nothing on out.
    if (!ReadHistoryFile(path, &read, &error)) {
        err << "reflasher-cli: " << PrintableText(error) << '\n';
        return kExitCancelled;
    }
    // A missing file is no error. The text form says so and names the path when HistoryPath gave
    // one; the JSON form prints nothing.
    if (!read.found) {
        if (!json) out << "No history yet" << (path.empty() ? "" : " (" + path + ")") << ".\n";
        return kExitSuccess;
    }
    std::vector<const HistoryEntry*> rows;
    // rows holds pointers into read.entries, which stays alive and unchanged until this function
    // returns.
    for (const HistoryEntry& e : read.entries)
        if (!filter || e.device == device) rows.push_back(&e);
    if (json) {
        for (const HistoryEntry* e : rows) out << EncodeHistoryEvent(*e) << '\n';
    } else {
        PrintTable(rows, out);
    }
    // The rows are flushed before the warning, so they come first when out and err share one
    // terminal.
    out.flush();
    // A damagedLine of 0 means no damage was found. Otherwise it is where the damage starts, and
    // linesSkipped gives the count for the message: 1 prints "1 damaged line". The exit code stays
    // success either way.
    if (read.damagedLine != 0)
        err << "reflasher-cli: warning: " << path << " is damaged at line " << read.damagedLine
            << "; " << read.linesSkipped
            << (read.linesSkipped == 1 ? " damaged line" : " damaged lines") << " not shown\n";
    return kExitSuccess;
}
