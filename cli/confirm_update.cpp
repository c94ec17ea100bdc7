/*
 * Asks whether to go on before any unit is programmed. With --yes it shows the release warning on
 * stderr and the notes on stdout, unless JSON was asked for, and goes on. Without a terminal it
 * refuses; otherwise it shows both on stderr and reads one answer line.
 */
#include "cli/confirm_update.h"

#include <istream>
#include <ostream>
#include <string>

#include "cli/exit_codes.h"
#include "common/text_conversion.h"
#include "history/history_entry.h"
#include "package/build_package.h"

int ConfirmUpdate(const UnitCommandOptions& options, bool stdinIsTerminal, std::istream& in,
                  std::ostream& out, std::ostream& err, const std::vector<std::string>& notes) {
    const std::string warning = ToUtf8(UpdaterProperties.GetText(u"update-warning"));
    if (options.yes) {
        // Shown all the same to whoever watches (a warning: beside the diagnostics, not in the
        // results); JSON readers are programs.
        if (!options.json && !warning.empty()) err << "Warning: " << warning << '\n';
        if (!options.json)
            for (const std::string& note : notes) out << note << '\n';
        return kExitSuccess;
    }
    if (!stdinIsTerminal) {
        err << "reflasher-cli: not updating without confirmation; pass --yes to update from a "
               "script\n";
        return kExitUsage;
    }
    err << "Warning: " << warning << '\n';
    for (const std::string& note : notes) err << note << '\n';
    // Needs at least one device, since front() is read; devices A, B, C print "Update 3 units (A,
    // ...)? [y/N] ".
    err << "Update " << options.devices.size() << (options.devices.size() == 1 ? " unit" : " units")
        << " (" << PrintableText(options.devices.front())
        << (options.devices.size() > 1 ? ", ..." : "") << ")? [y/N] ";
    err.flush();
    std::string answer;
    // End of input or a failed read counts as an empty answer, so the update is declined.
    if (!std::getline(in, answer)) answer.clear();
    // Only these five spellings agree; "yES" or "y " with a space declines.
    if (answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes")
        return kExitSuccess;
    err << "Cancelled.\n";
    return kExitCancelled;
}
