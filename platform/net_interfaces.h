#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What Linux tells about its network interfaces, read from getifaddrs(), /sys/class/net,
// /proc/net/route and the resolver configuration. The paths are part of InterfaceEnv so that
// tests can point them at fixtures.

struct RawInterface {
    std::string name;
    std::uint32_t index = 0;
    unsigned flags = 0;  // IFF_* from getifaddrs
    bool hasAddress = false;
    std::uint32_t address = 0;  // first IPv4 address, host byte order
    std::uint32_t netmask = 0;
    bool hasMac = false;
    std::uint8_t mac[6] = {};
};

struct InterfaceEnv {
    // 0 or an errno value. Null: getifaddrs() of this process.
    int (*listInterfaces)(std::vector<RawInterface>* out, void* user) = nullptr;
    void* user = nullptr;
    std::string sysClassNet = "/sys/class/net";
    std::string procNetRoute = "/proc/net/route";
    std::string resolvConf = "/etc/resolv.conf";
};

// getifaddrs(): one entry per interface with its first IPv4 address and its MAC address (from
// the AF_PACKET entry). Interfaces without an IPv4 address are left out. 0 or errno.
int ReadSystemInterfaces(std::vector<RawInterface>* out);

// Per-interface facts from sysfs. Missing files give the defaults.
struct SysfsInterfaceFacts {
    int type = -1;           // ARPHRD_* from <dir>/type
    std::string operstate;   // "up", "down", "unknown" (loopback, dummy), ...; empty if unreadable
    bool wireless = false;   // <dir>/wireless or <dir>/phy80211 exists
    bool isVirtual = false;  // the device lives under /sys/devices/virtual
    bool bridgeOrBond = false;
    std::int64_t speedMbps = -1;  // <dir>/speed; -1 when unknown
    std::string devtype;          // DEVTYPE from <dir>/uevent ("wlan", "bluetooth", ...)
};
SysfsInterfaceFacts ReadSysfsFacts(const std::string& sysClassNet, const std::string& name);

// Default IPv4 gateway per interface name from /proc/net/route (host byte order); 0 when none.
std::uint32_t ReadDefaultGateway(const std::string& procNetRoute, const std::string& name);

// First IPv4 nameserver (host byte order, 0 when none) and first search (or domain) suffix.
struct ResolverFacts {
    std::uint32_t dnsServer = 0;
    std::string dnsSuffix;
};
ResolverFacts ReadResolverFacts(const std::string& resolvConf);
ResolverFacts ParseResolverText(const std::string& text);
