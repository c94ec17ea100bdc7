#include "history/history_table.h"

#include <cstdio>

namespace {

std::string State(const std::string& mode, const std::string& application) {
    if (mode.empty() && application.empty()) return "-";
    if (application.empty()) return PrintableText(mode);
    return PrintableText(mode + " " + application);
}

}  // namespace

HistoryTable BuildHistoryTable(const HistoryRead& read, const std::string& path, bool found) {
    HistoryTable table;
    table.headers = {"Time (UTC)", "Device",  "Operation", "Outcome", "Before",
                     "After",      "Release", "Records",   "Seconds", "Host"};
    for (auto e = read.entries.rbegin(); e != read.entries.rend(); ++e) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", e->seconds);
        table.rows.push_back(
            {PrintableText(e->time), PrintableText(e->device), PrintableText(e->operation),
             PrintableText(e->outcome), State(e->beforeMode, e->beforeApplication),
             State(e->afterMode, e->afterApplication),
             e->release.empty() ? "-" : PrintableText(e->release), std::to_string(e->recordsSent),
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
    if (read.damagedLine != 0)
        table.status += " The file is damaged at line " + std::to_string(read.damagedLine) + "; " +
                        std::to_string(read.linesSkipped) +
                        (read.linesSkipped == 1 ? " line" : " lines") + " from there on not shown.";
    return table;
}
