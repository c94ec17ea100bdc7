// Fuzz entry for the JSON lines a fleet run reads back from its child processes: any line must
// decode or be refused, and what decodes must encode to a line that decodes the same way.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/json_events.h"

int FuzzJsonEvent(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const DecodedEvent event = DecodeEvent(line);
    if (event.kind == EventKind::Progress) {
        const DecodedEvent again = DecodeEvent(EncodeProgress(event.device, event.progress));
        if (again.kind != EventKind::Progress || again.device != event.device ||
            again.progress.step != event.progress.step ||
            again.progress.done != event.progress.done ||
            again.progress.total != event.progress.total)
            __builtin_trap();
    } else if (event.kind == EventKind::Result) {
        const DecodedEvent again = DecodeEvent(EncodeResult(event.result));
        if (again.kind != EventKind::Result || again.device != event.device ||
            again.result.exitCode != event.result.exitCode ||
            again.result.message != event.result.message ||
            again.result.recordsSent != event.result.recordsSent ||
            again.result.haveUnit != event.result.haveUnit ||
            again.result.mode != event.result.mode)
            __builtin_trap();
    }
    return static_cast<int>(event.kind);
}
