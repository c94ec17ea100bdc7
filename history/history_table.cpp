/*
 * Builds what the history window displays from a HistoryRead: one row of printable texts per
 * entry, newest first, with "-" for anything unknown, plus a status line that gives the entry
 * count, the file and any damage. HistoryRowMatches filters rows by a case-blind ASCII substring
 * of the device column. HistoryCsv exports the headers and the chosen row indexes as CSV, guarding
 * fields that start like a spreadsheet formula.
 */
#include "history/history_table.h"

#include <cstdio>

namespace {

// Gives "-" when nothing is known, the mode alone when the version is unknown, and otherwise "mode
// version", made printable after joining.
std::string State(const std::string& mode, const std::string& application) {
    if (mode.empty() && application.empty()) return "-";
    if (application.empty()) return PrintableText(mode);
    return PrintableText(mode + " " + application);
}

// Folds only A to Z, so bytes of non-ASCII letters compare exactly and matching is case-blind for
// ASCII only.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

void AppendCsvField(const std::string& field, std::string& out) {
    std::string text = field;
    // "-" is exempt because it is the table's placeholder for an empty field; "=SUM(A1)" becomes
    // "'=SUM(A1)", and the apostrophe goes in before quoting so that it ends up inside the quotes.
    if (!text.empty() && text != "-" && std::string_view("=+-@").find(text[0]) != std::string::npos)
        text.insert(text.begin(), '\'');
    // Only a comma, a quote, CR or LF makes a field need quoting.
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        // A quote inside a field is doubled: a"b is written as "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void AppendCsvRow(const std::vector<std::string>& row, std::string& out) {
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) out += ',';
        AppendCsvField(row[i], out);
    }
    // Every row ends in CRLF, the last one included.
    out += "\r\n";
}

}  // namespace

bool HistoryRowMatches(const std::vector<std::string>& row, std::string_view filter) {
    if (filter.empty()) return true;
    // A row too short to have a device column never matches a non-empty filter.
    if (row.size() <= kHistoryDeviceColumn) return false;
    const std::string& device = row[kHistoryDeviceColumn];
    if (filter.size() > device.size()) return false;
    // Tries every start position in turn; at = device.size() - filter.size() is the last one that
    // still fits.
    for (std::size_t at = 0; at + filter.size() <= device.size(); ++at) {
        std::size_t i = 0;
        while (i < filter.size() && LowerAscii(device[at + i]) == LowerAscii(filter[i])) ++i;
        if (i == filter.size()) return true;
    }
    return false;
}

std::string HistoryCsv(const HistoryTable& table, const std::vector<std::size_t>& rows) {
    std::string out;
    AppendCsvRow(table.headers, out);
    // Row indexes out of range are skipped; the others are written in the order given, repeats
    // included.
    for (std::size_t r : rows)
        if (r < table.rows.size()) AppendCsvRow(table.rows[r], out);
    return out;
}

HistoryTable BuildHistoryTable(const HistoryRead& read, const std::string& path, bool found) {
    HistoryTable table;
    table.headers = {"Time",    "Device",   "Operation", "Outcome", "Cause",   "Before", "After",
                     "Release", "Defaults", "Domain",    "Records", "Seconds", "Host"};
    // Entries are read in file order, oldest first, so walking them backwards puts the newest row
    // at the top.
    for (auto e = read.entries.rbegin(); e != read.entries.rend(); ++e) {
        char seconds[32];
        // One decimal place: 12.34 seconds is shown as "12.3".
        std::snprintf(seconds, sizeof seconds, "%.1f", e->seconds);
        table.rows.push_back(
            {PrintableText(HistoryLocalTime(e->time)), PrintableText(e->device),
             PrintableText(e->operation), PrintableText(e->outcome),
             e->cause.empty() ? "-" : PrintableText(e->cause),
             State(e->beforeMode, e->beforeApplication), State(e->afterMode, e->afterApplication),
             e->release.empty() ? "-" : PrintableText(e->release),
             e->factoryDefaults ? "restored" : "-",
             e->domain.empty() ? "-" : PrintableText(e->domain), std::to_string(e->recordsSent),
             seconds, e->host.empty() ? "-" : PrintableText(e->host)});
    }
    const std::string where = PrintableText(path);
    if (path.empty())
        table.status = "No history: neither XDG_STATE_HOME nor HOME is set.";
    else if (!found)
        table.status = "No operations recorded yet (" + where + ").";
    else
        table.status = std::to_string(read.entries.size()) +
                       (read.entries.size() == 1 ? " operation" : " operations") + " in " + where +
                       ".";
    // The damage note is added after whichever status line was chosen above.
    if (read.damagedLine != 0)
        table.status += " The file is damaged at line " + std::to_string(read.damagedLine) + "; " +
                        std::to_string(read.linesSkipped) +
                        (read.linesSkipped == 1 ? " damaged line" : " damaged lines") +
                        " not shown.";
    return table;
}
