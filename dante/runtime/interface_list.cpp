/*
 * Builds the list of IPv4 interfaces. It gets raw interfaces from the environment's hook or the
 * system and reads the resolver facts once. Each raw interface that has an IPv4 address becomes a
 * record, enriched with sysfs facts and the default gateway, and the records are sorted by class,
 * then by index. The lookup helpers scan a list that is already built, and their overloads without
 * a list build a fresh one on every call.
 */
#include "dante/runtime/interface_list.h"

#include <net/if.h>
#include <net/if_arp.h>

#include <algorithm>
#include <cstdio>
#include <new>

#include "common/log.h"
#include "platform/net_interfaces.h"

namespace {

constexpr const char* kListName = "aud_interface_list_with_env";

// Truncates to at most max characters; shorter strings come back unchanged.
std::string Cut(const std::string& s, std::size_t max) {
    return s.size() > max ? s.substr(0, max) : s;
}

// The tests are ordered and the first match wins, so a wireless device that is also virtual counts
// as Wireless. Loopback is recognised from either the interface flags or the sysfs type.
InterfaceClass Classify(const RawInterface& raw, const SysfsInterfaceFacts& f) {
    if ((raw.flags & IFF_LOOPBACK) || f.type == ARPHRD_LOOPBACK) return InterfaceClass::Loopback;
    if (f.wireless || f.devtype == "wlan") return InterfaceClass::Wireless;
    if (f.devtype == "bluetooth") return InterfaceClass::Bluetooth;
    if (f.type == ARPHRD_IEEE1394) return InterfaceClass::Ieee1394;
    if (f.isVirtual) return InterfaceClass::Virtual;
    return InterfaceClass::Physical;
}

// "up" is the operational state; devices that cannot tell (loopback, dummy, some tunnels)
// report "unknown" and count as up while they are administratively up and running.
bool IsUp(const RawInterface& raw, const SysfsInterfaceFacts& f) {
    if (f.operstate == "up") return true;
    const bool running = (raw.flags & IFF_UP) && (raw.flags & IFF_RUNNING);
    // An empty operstate is treated the same as "unknown".
    return running && (f.operstate == "unknown" || f.operstate.empty());
}

InterfaceRecord MakeRecord(const InterfaceEnv& env, const RawInterface& raw,
                           const ResolverFacts& resolver) {
    const SysfsInterfaceFacts f = ReadSysfsFacts(env.sysClassNet, raw.name);
    InterfaceRecord r;
    r.name = Cut(raw.name, 63);
    r.adapterName = Cut(raw.name, 255);
    r.dnsSuffix = Cut(resolver.dnsSuffix, 63);
    r.index = raw.index;
    // Keeps only the low 16 bits; index 65537 gives 1, which differs from the index, so the
    // warning below is logged.
    r.pktinfoIndex = static_cast<std::uint16_t>(raw.index & 0xFFFF);
    if (r.pktinfoIndex != r.index)
        Log(LogLevel::Warning,
            "%s: Possible windows interface index corruption: interface %s claims to have "
            "index %d.Setting pktinfo_index to %d.\n",
            kListName, r.name.c_str(), static_cast<int>(r.index), static_cast<int>(r.pktinfoIndex));
    r.cls = Classify(raw, f);
    if (raw.hasMac) std::copy(raw.mac, raw.mac + 6, r.mac);
    r.address = raw.address;
    r.netmask = raw.netmask;
    r.gateway = ReadDefaultGateway(env.procNetRoute, raw.name);
    r.dnsServer = resolver.dnsServer;
    r.up = IsUp(raw, f);
    r.loopback = r.cls == InterfaceClass::Loopback;
    r.multicast = (raw.flags & IFF_MULTICAST) != 0;
    // Linux has one speed for both directions.
    const unsigned speed = (r.up && f.speedMbps > 0) ? static_cast<unsigned>(f.speedMbps) : 0;
    if (r.up) r.linkSpeedMbps = speed;
    Log(LogLevel::Debug, "%s: UP=%u TX=%u RX=%u\n", kListName, r.up ? 1u : 0u, speed, speed);
    return r;
}

}  // namespace

SdkError aud_interface_list_with_env(const InterfaceEnv* env, std::vector<InterfaceRecord>* out) {
    if (!out) return SdkError::INVALIDPARAMETER;
    // Cleared first, so every failure return leaves the list empty.
    out->clear();
    const InterfaceEnv defaults;
    // A null env means a default-constructed InterfaceEnv, which has no listInterfaces hook unless
    // its defaults set one.
    const InterfaceEnv& e = env ? *env : defaults;
    try {
        std::vector<RawInterface> raws;
        // A nonzero result is treated as an errno value and mapped with SdkErrorFromErrno.
        const int err =
            e.listInterfaces ? e.listInterfaces(&raws, e.user) : ReadSystemInterfaces(&raws);
        if (err != 0) return SdkErrorFromErrno(err);
        // Read once and shared, so every record gets the same DNS suffix and DNS server.
        const ResolverFacts resolver = ReadResolverFacts(e.resolvConf);
        out->reserve(raws.size());
        for (const RawInterface& raw : raws)
            if (raw.hasAddress) out->push_back(MakeRecord(e, raw, resolver));
        std::stable_sort(out->begin(), out->end(),
                         [](const InterfaceRecord& a, const InterfaceRecord& b) {
                             // Classes sort by enum value, so Physical (1) comes before Loopback
                             // (2), then Wireless (3). A stable sort keeps the system's order for
                             // records with equal class and index.
                             if (a.cls != b.cls)
                                 return static_cast<int>(a.cls) < static_cast<int>(b.cls);
                             return a.index < b.index;
                         });
    } catch (const std::bad_alloc&) {
        out->clear();
        return SdkError::NOMEMORY;
    }
    return SdkError::SUCCESS;
}

SdkError aud_interface_list(std::vector<InterfaceRecord>* out) {
    return aud_interface_list_with_env(nullptr, out);
}

SdkError aud_interface_find_by_index(const std::vector<InterfaceRecord>& list, std::uint32_t index,
                                     InterfaceRecord* out) {
    // The first record with a matching index wins. A null out lets the caller just test whether
    // one exists.
    for (const InterfaceRecord& r : list)
        if (r.index == index) {
            if (out) *out = r;
            return SdkError::SUCCESS;
        }
    return SdkError::NOTFOUND;
}

namespace {
// Each requested bit is a requirement, so props 0 matches every record. Asking for both Loopback
// and NotLoopback matches none.
bool Has(const InterfaceRecord& r, unsigned props) {
    if ((props & kInterfaceUp) && !r.up) return false;
    if ((props & kInterfaceLoopback) && !r.loopback) return false;
    if ((props & kInterfaceNotLoopback) && r.loopback) return false;
    if ((props & kInterfaceMulticast) && !r.multicast) return false;
    if ((props & kInterfaceHasAddress) && r.address == 0) return false;
    return true;
}
}  // namespace

SdkError aud_interface_first_with(const std::vector<InterfaceRecord>& list, unsigned props,
                                  InterfaceRecord* out) {
    for (const InterfaceRecord& r : list)
        if (Has(r, props)) {
            if (out) *out = r;
            return SdkError::SUCCESS;
        }
    return SdkError::NOTFOUND;
}

SdkError aud_interface_find_by_index(std::uint32_t index, InterfaceRecord* out) {
    std::vector<InterfaceRecord> list;
    const SdkError e = aud_interface_list(&list);
    // A failure to build the list is returned unchanged, before any search.
    return e != SdkError::SUCCESS ? e : aud_interface_find_by_index(list, index, out);
}

SdkError aud_interface_first_with(unsigned props, InterfaceRecord* out) {
    std::vector<InterfaceRecord> list;
    const SdkError e = aud_interface_list(&list);
    return e != SdkError::SUCCESS ? e : aud_interface_first_with(list, props, out);
}

const char* InterfaceClassName(InterfaceClass cls) {
    switch (cls) {
        case InterfaceClass::Unclassified:
            return "unclassified";
        case InterfaceClass::Physical:
            return "physical";
        case InterfaceClass::Loopback:
            return "loopback";
        case InterfaceClass::Wireless:
            return "wireless";
        case InterfaceClass::Virtual:
            return "virtual";
        case InterfaceClass::Ieee1394:
            return "ieee1394";
        case InterfaceClass::Bluetooth:
            return "bluetooth";
    }
    // Reached only for values outside the enumerators.
    return "?";
}
