#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The records the local ConMon manager service describes itself with. They are fixed-size and
// fully zeroed beyond their counts, so that two records read from equal messages compare equal
// and the program side is told only about real changes.

constexpr std::size_t kInterfaceNameUnits = 64;  // including the terminator
constexpr std::size_t kMaxOptions = 16;
constexpr std::size_t kMaxSetInterfaces = 2;
constexpr std::size_t kMaxProcesses = 16;
constexpr std::size_t kDeviceNameChars = 32;   // 31 characters and the terminator
constexpr std::size_t kProcessNameChars = 64;  // 63 characters and the terminator
constexpr std::size_t kAppNameChars = 64;

using MacAddress = std::array<std::uint8_t, 6>;

// One network interface as the manager names it.
struct InterfaceEntry {
    std::array<char16_t, kInterfaceNameUnits> name{};
    MacAddress mac{};
    bool operator==(const InterfaceEntry&) const = default;
};

// The interfaces the manager offers.
struct ManagerOptions {
    std::uint16_t count = 0;
    std::array<InterfaceEntry, kMaxOptions> interfaces{};
    bool operator==(const ManagerOptions&) const = default;
};

// A configuration: the first interface is the primary network, the second the secondary.
struct InterfaceSet {
    std::uint16_t count = 0;
    std::array<InterfaceEntry, kMaxSetInterfaces> interfaces{};
    bool operator==(const InterfaceSet&) const = default;
};

struct ProcessEntry {
    std::array<char, kProcessNameChars> name{};
    std::uint32_t processId = 0;
    bool flag = false;
    bool operator==(const ProcessEntry&) const = default;
};

enum ManagerSystemStatus : std::uint16_t {
    kSystemStatusUnknown = 0,
    kSystemStatusReady = 1,
    kSystemStatusChanging = 2,
    kSystemStatusInvalidConfig = 3,
    kSystemStatusOptionsChanged = 4,
};

struct ManagerState {
    std::uint16_t status = kSystemStatusUnknown;
    std::array<char, kDeviceNameChars> deviceName{};
    InterfaceSet current;  // meaningful when the status is not Unknown
    InterfaceSet pending;  // meaningful only while the status is Changing
    std::uint16_t processCount = 0;
    std::array<ProcessEntry, kMaxProcesses> processes{};
    bool operator==(const ManagerState&) const = default;
};

enum ConfigFlags : std::uint16_t {
    kConfigHasInterfaces = 1,
    kConfigHasLock = 2,
};

// What a SET_CONFIG request asks of the manager.
struct ConfigRequest {
    std::uint16_t flags = 0;
    InterfaceSet interfaces;
    bool lock = false;
    bool operator==(const ConfigRequest&) const = default;
};

// The manager's version from its connect response.
struct ManagerVersion {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint16_t bugfix = 0;
    std::uint16_t build = 0;
};

// Helpers for filling and reading the fixed fields; texts that do not fit are cut.
std::u16string_view InterfaceName(const InterfaceEntry& entry);
void SetInterfaceName(InterfaceEntry& entry, std::u16string_view name);
InterfaceEntry MakeInterface(std::u16string_view name, const MacAddress& mac);
std::string_view FixedText(const char* text, std::size_t capacity);
template <std::size_t N>
std::string_view FixedText(const std::array<char, N>& text) {
    return FixedText(text.data(), N);
}
void SetFixedText(char* out, std::size_t capacity, std::string_view text);
template <std::size_t N>
void SetFixedText(std::array<char, N>& out, std::string_view text) {
    SetFixedText(out.data(), N, text);
}

// Appends an interface to a set or options record; false when the record is full.
bool AddInterface(InterfaceSet& set, const InterfaceEntry& entry);
bool AddInterface(ManagerOptions& options, const InterfaceEntry& entry);

// The texts the log lines print.
const char* SystemStatusText(std::uint16_t status);
std::string FormatMac(const MacAddress& mac);
std::string FormatInterfaceSet(const InterfaceSet& set);
std::string FormatOptions(const ManagerOptions& options);
std::string FormatState(const ManagerState& state);
std::string FormatConfig(const ConfigRequest& config);
