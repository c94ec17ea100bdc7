#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dante/runtime/sdk_error.h"

struct InterfaceEnv;  // platform/net_interfaces.h

// The computer's IPv4 network interfaces with the properties the Dante side needs.

enum class InterfaceClass : int {
    Unclassified = 0,
    Physical = 1,
    Loopback = 2,
    Wireless = 3,
    Virtual = 4,
    Ieee1394 = 5,
    Bluetooth = 6,
};

struct InterfaceRecord {
    std::string name;         // the interface name (at most 63 characters)
    std::string adapterName;  // the same name, as the system knows the adapter (at most 255)
    std::string dnsSuffix;    // first search domain of the resolver (at most 63 bytes)
    std::uint32_t index = 0;
    std::uint16_t pktinfoIndex = 0;  // low 16 bits of the index
    InterfaceClass cls = InterfaceClass::Physical;
    std::uint8_t mac[6] = {};
    // IPv4 values in host byte order; 0 when absent.
    std::uint32_t address = 0;
    std::uint32_t netmask = 0;
    std::uint32_t gateway = 0;
    std::uint32_t dnsServer = 0;
    bool up = false;
    bool loopback = false;
    bool multicast = false;
    std::uint32_t linkSpeedMbps = 0;
};

// Properties for aud_interface_first_with: a record qualifies when it has every bit asked for.
enum InterfaceProperty : unsigned {
    kInterfaceUp = 1u << 0,
    kInterfaceLoopback = 1u << 1,
    kInterfaceNotLoopback = 1u << 2,
    kInterfaceMulticast = 1u << 3,
    kInterfaceHasAddress = 1u << 4,
};

// Lists the IPv4 interfaces (those with an IPv4 address), sorted by class, then by index.
// `env` null: this machine. NOMEMORY or the mapped system error on failure; no interfaces is
// an empty list, not an error.
SdkError aud_interface_list_with_env(const InterfaceEnv* env, std::vector<InterfaceRecord>* out);
SdkError aud_interface_list(std::vector<InterfaceRecord>* out);

// Copies the record with that index; NOTFOUND when there is none.
SdkError aud_interface_find_by_index(const std::vector<InterfaceRecord>& list, std::uint32_t index,
                                     InterfaceRecord* out);
// Copies the first record (in the sorted order) that has every property in `props`.
SdkError aud_interface_first_with(const std::vector<InterfaceRecord>& list, unsigned props,
                                  InterfaceRecord* out);
// The same over a fresh list of this machine.
SdkError aud_interface_find_by_index(std::uint32_t index, InterfaceRecord* out);
SdkError aud_interface_first_with(unsigned props, InterfaceRecord* out);

const char* InterfaceClassName(InterfaceClass cls);
