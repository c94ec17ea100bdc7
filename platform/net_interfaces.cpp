/*
 * Collects raw facts about Linux network interfaces from getifaddrs, sysfs files, the routing
 * table text and resolver text. Every reader takes its path, so tests can point it at fixtures.
 * ReadSystemInterfaces merges the several getifaddrs entries of one interface into one
 * RawInterface. The other readers fall back to the struct defaults or 0 when a file is missing or
 * a line does not parse, and none of them reports an error.
 */
#include "platform/net_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// The returned pointer stays valid only until the next call, since emplace_back may move the
// vector's elements.
RawInterface* FindOrAdd(std::vector<RawInterface>& list, const char* name) {
    for (RawInterface& r : list)
        if (r.name == name) return &r;
    list.emplace_back();
    list.back().name = name;
    // if_nametoindex gives 0 when the name is not known.
    list.back().index = if_nametoindex(name);
    return &list.back();
}

bool ReadFirstLine(const std::string& path, std::string* line) {
    std::ifstream in(path);
    if (!in) return false;
    std::getline(in, *line);
    // An empty file still counts as read, with *line left empty; only an open failure or a stream
    // error gives false.
    return !in.bad();
}

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

int ReadSystemInterfaces(std::vector<RawInterface>* out) {
    out->clear();
    ifaddrs* head = nullptr;
    if (getifaddrs(&head) != 0) return errno;
    std::vector<RawInterface> all;
    for (ifaddrs* a = head; a; a = a->ifa_next) {
        if (!a->ifa_name) continue;
        RawInterface* r = FindOrAdd(all, a->ifa_name);
        // getifaddrs lists an interface once per address, and each of its entries rewrites the
        // flags.
        r->flags = a->ifa_flags;
        if (!a->ifa_addr) continue;
        // Only the first AF_INET entry of an interface is kept; later IPv4 addresses are ignored.
        if (a->ifa_addr->sa_family == AF_INET && !r->hasAddress) {
            r->hasAddress = true;
            r->address = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
            if (a->ifa_netmask)
                r->netmask =
                    ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
        } else if (a->ifa_addr->sa_family == AF_PACKET) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
            // The MAC is taken only when the link-layer address has at least six bytes.
            if (ll->sll_halen >= 6) {
                r->hasMac = true;
                std::memcpy(r->mac, ll->sll_addr, 6);
            }
        }
    }
    freeifaddrs(head);
    // Filtering happens after the merge, so an interface keeps its MAC even when its AF_PACKET
    // entry came before the IPv4 one.
    for (RawInterface& r : all)
        if (r.hasAddress) out->push_back(r);
    return 0;
}

SysfsInterfaceFacts ReadSysfsFacts(const std::string& sysClassNet, const std::string& name) {
    SysfsInterfaceFacts f;
    const std::string dir = sysClassNet + "/" + name;
    std::string line;
    // atoi gives 0 for text that is not a number, so only a missing file leaves the default of -1.
    if (ReadFirstLine(dir + "/type", &line)) f.type = std::atoi(line.c_str());
    if (ReadFirstLine(dir + "/operstate", &line)) f.operstate = line;
    f.wireless = Exists(dir + "/wireless") || Exists(dir + "/phy80211");
    f.bridgeOrBond = Exists(dir + "/bridge") || Exists(dir + "/bonding");
    // Devices without a bus (loopback, dummy, veth, bridges, tunnels) live under
    // /sys/devices/virtual; the class entry is a link into that tree.
    char resolved[PATH_MAX];
    // When realpath fails, isVirtual stays false.
    if (realpath(dir.c_str(), resolved))
        f.isVirtual = std::strstr(resolved, "/devices/virtual/") != nullptr;
    // speed reads fail (EINVAL) while the link is down or for devices without a speed.
    if (ReadFirstLine(dir + "/speed", &line) && !line.empty())
        f.speedMbps = std::atoll(line.c_str());
    std::ifstream uevent(dir + "/uevent");
    while (std::getline(uevent, line))
        if (line.rfind("DEVTYPE=", 0) == 0) f.devtype = line.substr(8);
    return f;
}

std::uint32_t ReadDefaultGateway(const std::string& procNetRoute, const std::string& name) {
    std::ifstream in(procNetRoute);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, dest, gateway, flags;
        // Lines with fewer than four fields are skipped.
        if (!(fields >> iface >> dest >> gateway >> flags)) continue;
        if (iface != name) continue;
        const unsigned long d = std::strtoul(dest.c_str(), nullptr, 16);
        const unsigned long g = std::strtoul(gateway.c_str(), nullptr, 16);
        // Only a default route (destination 0) with a non-zero gateway and the gateway flag
        // counts, and the first such line for the interface wins.
        const unsigned long fl = std::strtoul(flags.c_str(), nullptr, 16);
        // The kernel prints the addresses as the raw 32-bit value of network byte order.
        if (d == 0 && g != 0 && (fl & 0x2 /* RTF_GATEWAY */))
            return ntohl(static_cast<std::uint32_t>(g));
    }
    return 0;
}

ResolverFacts ParseResolverText(const std::string& text) {
    ResolverFacts r;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t hash = line.find_first_of("#;");
        // Text from the first '#' or ';' on is a comment, also in the middle of a line.
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string key, value;
        // A line needs a key and a value word. Only the first word after the key is read, so
        // "search lan corp" gives "lan".
        if (!(words >> key >> value)) continue;
        // Only the first nameserver that parses as IPv4 is kept. An IPv6 one fails inet_pton and
        // leaves dnsServer at 0 for a later line.
        if (key == "nameserver" && r.dnsServer == 0) {
            in_addr a{};
            if (inet_pton(AF_INET, value.c_str(), &a) == 1) r.dnsServer = ntohl(a.s_addr);
        } else if (key == "search" || key == "domain") {
            // As in the resolver, the last search or domain line wins; its first name is the
            // suffix.
            r.dnsSuffix = value;
        }
    }
    return r;
}

ResolverFacts ReadResolverFacts(const std::string& resolvConf) {
    std::ifstream in(resolvConf);
    // A missing or unreadable file gives empty facts.
    if (!in) return {};
    std::stringstream all;
    all << in.rdbuf();
    return ParseResolverText(all.str());
}
