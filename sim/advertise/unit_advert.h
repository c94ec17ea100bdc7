#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the simulator announces for one unit: a "_netaudio-cmc._udp" service named after the
// unit, on a host whose first label is the unit's device name, with the maker's subtype and
// the conmon TXT record.
struct UnitAdvert {
    std::string instance;            // the unit's name, the service's instance name
    std::string host;                // first label of the host name ("<host>.local")
    std::uint16_t port = 8800;       // the conmon port
    std::string subtype = "VornaE";  // empty: no subtype record
    // TXT entries in record order; none: the service carries no TXT entries at all.
    std::optional<std::vector<std::string>> txt;
};

// The conmon TXT values of one unit.
struct ConmonTxtValues {
    std::string maker = "VornaE";  // "mf", and "vid"
    std::uint64_t model = 8;       // "model": '_' and sixteen hex digits
    std::uint8_t deviceIndex = 1;  // last byte of "id"; "process" is 0x0A00 + index - 1
    // An empty entry between "id" and "process". avahi-daemon drops empty entries from the TXT
    // records it publishes (its service call refuses them, its raw records lose them), so only
    // decoders' tests use it.
    bool gapInMiddle = false;
};

// The entries, in the order a unit sends them.
std::vector<std::string> ConmonTxtEntries(const ConmonTxtValues& values);

// The subtype PTR record's data: "<instance>._netaudio-cmc._udp.local" in wire form. False
// when the instance does not fit a label.
bool SubtypePtrData(const std::string& instance, std::vector<std::uint8_t>& out);

inline constexpr const char* kConmonServiceType = "_netaudio-cmc._udp";
