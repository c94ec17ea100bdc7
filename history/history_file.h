#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

#include "history/history_entry.h"

// The history file of this computer's user: one JSON line per unit operation, appended by every
// reflasher program, never rewritten.

// $XDG_STATE_HOME/reflasher/history.jsonl, or ~/.local/state/reflasher/history.jsonl when
// XDG_STATE_HOME is unset, empty or not an absolute path (as the XDG rules want); empty when
// neither that nor HOME gives a place.
std::string HistoryPath();

// Appends the entry as one line, creating the file and its folders as needed. Several processes
// may append at once: the line goes out in one write under an exclusive lock, and a write cut
// short (a full disk) is taken back, so no line is ever half there or mixed with another.
// False, with the reason in `error`, when the line could not be written; the caller warns and
// goes on.
bool AppendHistory(const std::string& path, const HistoryEntry& entry, std::string* error);

// What reading a history gave: every entry up to the first line that is not one (a damaged or
// cut-off file), and where that was.
struct HistoryRead {
    std::vector<HistoryEntry> entries;
    std::size_t damagedLine = 0;   // 1-based; 0 when the whole file was read
    std::size_t linesSkipped = 0;  // lines from the damaged one to the end, not read
};

// Lines longer than this are not ours and count as damage.
inline constexpr std::size_t kMaxHistoryLineBytes = 16 * 1024;

HistoryRead ReadHistory(std::istream& in);
