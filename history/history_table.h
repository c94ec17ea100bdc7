#pragma once

#include <string>
#include <vector>

#include "history/history_file.h"

// What the window that shows this computer's history puts on screen: a table, newest first,
// every text printable (names from the network have their control characters escaped), and a
// line that says where the history is and whether it was damaged.
struct HistoryTable {
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;  // one per entry, newest first
    std::string status;
};

// `path`: where the history was read from; `found`: whether there was a file at all.
HistoryTable BuildHistoryTable(const HistoryRead& read, const std::string& path, bool found);
