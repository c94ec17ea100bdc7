/*
 * Writes a unit's result and a run's summary as plain text. PrintResult sends the result message
 * to err when UnitFailed says the exit code is a failure and to out otherwise, then writes the
 * record count and the unit's mode and versions to out, and the model mismatch and bootloader
 * advice to err. Each stream is flushed before the other one is written, so lines keep their order
 * when both go to one terminal. PrintSummary writes one padded row per DeviceResult and an overall
 * line with the run's exit code.
 */
#include "cli/result_report.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>

#include "cli/exit_codes.h"
#include "common/text_conversion.h"
#include "fronts/result_texts.h"
#include "history/history_entry.h"

namespace {

std::string OrDash(const std::string& text) {
    return text.empty() ? "-" : text;
}

std::string Seconds(double seconds) {
    char text[32];
    // Always one decimal, for example 12.345 prints as "12.3"; the 32-byte buffer bounds the text.
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

void PrintUnit(std::ostream& out, const DeviceResult& result) {
    out << "Unit " << PrintableText(result.device) << ": mode " << result.mode;
    if (!result.bootloaderVersion.empty())
        out << ", bootloader version " << result.bootloaderVersion;
    out << ", application version " << OrDash(result.applicationVersion) << '\n';
}

}  // namespace

void PrintResult(std::ostream& out, std::ostream& err, UnitCommand command,
                 const DeviceResult& result) {
    // The message goes to err only for a failed unit, so a successful result stays on out.
    std::ostream& says = UnitFailed(result.exitCode) ? err : out;
    if (!result.message.empty()) says << result.message << '\n';
    says.flush();
    // An update that sent no record has nothing to count.
    if (command == UnitCommand::Update && result.recordsSent > 0)
        out << "Records sent: " << result.recordsSent << " in " << Seconds(result.seconds)
            << " s\n";
    if (result.haveUnit) PrintUnit(out, result);
    out.flush();
    // Only an identity that was actually read and names another model is reported; an unread
    // identity says nothing.
    if (result.identityRead && !result.thisModel)
        err << ToUtf8(OtherModelText(result.model)) << '\n';
    // The update stopped before the erase because no bootloader runs to take it.
    if (command == UnitCommand::Update && result.failedStep == "bootload-mode")
        err << "Put it into its bootloader first: reflasher-cli update --enter-bootload --device "
            << PrintableText(result.device) << " (or reflasher-cli enter-bootload --device "
            << PrintableText(result.device) << ").\n";
    err.flush();
}

void PrintSummary(std::ostream& out, const std::vector<DeviceResult>& results, int exitCode) {
    // Starts at 6, the length of the "Device" heading, and widens to the longest printable name so
    // every row lines up.
    std::size_t width = 6;
    for (const DeviceResult& r : results) width = std::max(width, PrintableText(r.device).size());
    // Pads short text with spaces to w and adds two spaces of gap; longer text is not cut, which
    // pushes the later columns of that row right.
    auto cell = [](std::string text, std::size_t w) {
        if (text.size() < w) text.append(w - text.size(), ' ');
        return text + "  ";
    };
    out << cell("Device", width) << cell("Outcome", 15) << cell("Records", 7) << cell("Seconds", 7)
        << cell("Mode", 11) << cell("Bootloader", 10) << "Application\n";
    for (const DeviceResult& r : results) {
        out << cell(PrintableText(r.device), width)
            << cell(std::string(OutcomeName(r.exitCode)), 15)
            << cell(std::to_string(r.recordsSent), 7) << cell(Seconds(r.seconds), 7)
            << cell(r.haveUnit ? r.mode : "-", 11) << cell(OrDash(r.bootloaderVersion), 10)
            << OrDash(r.applicationVersion) << '\n';
    }
    out << "Overall: " << OutcomeName(exitCode) << " (exit code " << exitCode << ")\n";
    out.flush();
}
