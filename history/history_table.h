#pragma once

#include <string>
#include <string_view>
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

// `path`: where the history was read from; `found`: whether there was a file at all. Times are
// shown in this computer's local time.
HistoryTable BuildHistoryTable(const HistoryRead& read, const std::string& path, bool found);

// The column of the device name.
inline constexpr std::size_t kHistoryDeviceColumn = 1;

// Whether the row's device name holds `filter` (ASCII letters in either case); every row
// matches an empty filter.
bool HistoryRowMatches(const std::vector<std::string>& row, std::string_view filter);

// The headers and these rows as comma-separated values (RFC 4180, CRLF line ends). A field
// that a spreadsheet would take as a formula (it begins with '=', '+', '-' or '@') is written
// with a leading apostrophe, so that a device name from the network cannot run anything.
std::string HistoryCsv(const HistoryTable& table, const std::vector<std::size_t>& rows);
