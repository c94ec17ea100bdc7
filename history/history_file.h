#pragma once

#include <chrono>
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

// How long an append waits for another process's lock on the history before it gives up the
// line (the operation it records is over; its result must not wait on a history).
inline constexpr std::chrono::milliseconds kHistoryLockWait{2000};

// Appends the entry as one line, creating the file and its folders as needed. Several processes
// may append at once: the line goes out in one write under an exclusive lock, and a write cut
// short (a full disk) is taken back, so no line is ever half there or mixed with another. A
// last line left without its break starts the new line on a line of its own. Never blocks for
// long: anything but a regular file (a FIFO, a device, a link to one) is refused, and a lock
// held elsewhere for longer than `lockWait` gives the line up. False, with the reason in
// `error`, when the line could not be written; the caller warns and goes on.
bool AppendHistory(const std::string& path, const HistoryEntry& entry, std::string* error,
                   std::chrono::milliseconds lockWait = kHistoryLockWait);

// What reading a history gave: every entry of a whole, well-formed line, and where the lines
// that are not one begin (a damaged or cut-off file).
struct HistoryRead {
    std::vector<HistoryEntry> entries;
    std::size_t damagedLine = 0;   // 1-based, the first damaged line; 0 when there is none
    std::size_t linesSkipped = 0;  // damaged lines, not read
    bool found = false;            // ReadHistoryFile: the file is there
};

// Lines longer than this are not ours and count as damage.
inline constexpr std::size_t kMaxHistoryLineBytes = 16 * 1024;

HistoryRead ReadHistory(std::istream& in);

// Reads the history at `path` without waiting on anything: a file that is not there is an
// empty history (found false); anything but a regular file is refused. False, with the reason
// in `error`, when it cannot be read.
bool ReadHistoryFile(const std::string& path, HistoryRead* read, std::string* error);
