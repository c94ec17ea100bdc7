/*
 * Fills and reads the fixed-size text and interface fields of the manager records, and builds the
 * texts the log lines print. The setters zero the whole field before copying, so bytes past the
 * text stay zero and the records' defaulted == compares only real content. The readers stop at the
 * first terminator, or at the field's capacity when there is none. The Format functions build on
 * SystemStatusText, FormatMac and InterfaceName, and only read the records.
 */
#include "dante/manager/manager_records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/text_conversion.h"

// When the array holds no terminator, std::find returns end() and the view spans all 64 units.
std::u16string_view InterfaceName(const InterfaceEntry& entry) {
    const auto end = std::find(entry.name.begin(), entry.name.end(), u'\0');
    return std::u16string_view(entry.name.data(),
                               static_cast<std::size_t>(end - entry.name.begin()));
}

// Zeroing first leaves every unit after the copied text as a terminator. n is at most 63, so the
// last unit always stays zero.
void SetInterfaceName(InterfaceEntry& entry, std::u16string_view name) {
    entry.name.fill(u'\0');
    std::size_t n = std::min(name.size(), entry.name.size() - 1);
    // Never leave half of a surrogate pair at the cut.
    if (n > 0 && n < name.size() && name[n - 1] >= 0xD800 && name[n - 1] < 0xDC00) --n;
    std::copy_n(name.begin(), n, entry.name.begin());
}

InterfaceEntry MakeInterface(std::u16string_view name, const MacAddress& mac) {
    InterfaceEntry entry;
    SetInterfaceName(entry, name);
    entry.mac = mac;
    return entry;
}

// Without a terminator within capacity, the whole capacity is the text.
std::string_view FixedText(const char* text, std::size_t capacity) {
    const void* end = std::memchr(text, 0, capacity);
    const std::size_t n =
        end ? static_cast<std::size_t>(static_cast<const char*>(end) - text) : capacity;
    return std::string_view(text, n);
}

// At most capacity - 1 bytes are copied, so a terminator always remains. A 40-character text in
// the 32-byte device name keeps 31 characters.
void SetFixedText(char* out, std::size_t capacity, std::string_view text) {
    std::memset(out, 0, capacity);
    if (capacity == 0) return;
    std::memcpy(out, text.data(), std::min(text.size(), capacity - 1));
}

// A full set returns false and leaves count and entries as they were.
bool AddInterface(InterfaceSet& set, const InterfaceEntry& entry) {
    if (set.count >= set.interfaces.size()) return false;
    set.interfaces[set.count++] = entry;
    return true;
}

bool AddInterface(ManagerOptions& options, const InterfaceEntry& entry) {
    if (options.count >= options.interfaces.size()) return false;
    options.interfaces[options.count++] = entry;
    return true;
}

const char* SystemStatusText(std::uint16_t status) {
    switch (status) {
        case kSystemStatusUnknown:
            return "Unknown";
        case kSystemStatusReady:
            return "Ready";
        case kSystemStatusChanging:
            return "Changing";
        case kSystemStatusInvalidConfig:
            return "Invalid Config";
        case kSystemStatusOptionsChanged:
            return "Options Changed";
        default:
            return "???";
    }
}

// 17 characters plus the terminator fill the 18-byte buffer. The hex digits are lowercase.
std::string FormatMac(const MacAddress& mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

namespace {

std::string FormatInterface(const InterfaceEntry& entry) {
    return "\"" + ToUtf8(InterfaceName(entry)) + "\" " + FormatMac(entry.mac);
}

}  // namespace

std::string FormatInterfaceSet(const InterfaceSet& set) {
    std::string text = "[";
    for (std::size_t i = 0; i < set.count; ++i) {
        if (i) text += ", ";
        text += FormatInterface(set.interfaces[i]);
    }
    return text + "]";
}

// Gives one indented, numbered line per option, or a single "(none)" line when there are no
// options.
std::string FormatOptions(const ManagerOptions& options) {
    std::string text;
    for (std::size_t i = 0; i < options.count; ++i) {
        text += "  " + std::to_string(i) + ": " + FormatInterface(options.interfaces[i]) + "\n";
    }
    if (options.count == 0) text = "  (none)\n";
    return text;
}

// Current and pending are printed whatever the status is, even where the header calls them
// meaningless.
std::string FormatState(const ManagerState& state) {
    std::string text =
        "  status=" + std::to_string(state.status) + " (" + SystemStatusText(state.status) + ")\n";
    text += "  device=\"" + std::string(FixedText(state.deviceName)) + "\"\n";
    text += "  current=" + FormatInterfaceSet(state.current) + "\n";
    text += "  pending=" + FormatInterfaceSet(state.pending) + "\n";
    for (std::size_t i = 0; i < state.processCount; ++i) {
        const ProcessEntry& p = state.processes[i];
        text += "  process \"" + std::string(FixedText(p.name)) +
                "\" id=" + std::to_string(p.processId) + " flag=" + (p.flag ? "1" : "0") + "\n";
    }
    return text;
}

// The interfaces and lock lines appear only when their flag bits are set.
std::string FormatConfig(const ConfigRequest& config) {
    std::string text = "  flags=" + std::to_string(config.flags) + "\n";
    if (config.flags & kConfigHasInterfaces) {
        text += "  interfaces=" + FormatInterfaceSet(config.interfaces) + "\n";
    }
    if (config.flags & kConfigHasLock)
        text += std::string("  lock=") + (config.lock ? "1" : "0") + "\n";
    return text;
}
