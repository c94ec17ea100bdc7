// Fuzz entry for a line of the history file: any line must decode or be refused, what decodes
// must encode to a line that decodes the same, and printing its texts must leave no control
// character in them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "history/history_entry.h"

int FuzzHistoryEntry(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    HistoryEntry entry;
    if (!DecodeHistoryEntry(line, &entry)) return 0;
    HistoryEntry again;
    if (!DecodeHistoryEntry(EncodeHistoryEntry(entry), &again) || again.device != entry.device ||
        again.outcome != entry.outcome || again.exitCode != entry.exitCode ||
        again.recordsSent != entry.recordsSent)
        __builtin_trap();
    for (char c : PrintableText(entry.device))
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) __builtin_trap();
    return 1;
}
