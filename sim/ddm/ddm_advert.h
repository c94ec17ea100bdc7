#pragma once

// The simulated Domain Manager announcing itself through the system's multicast DNS service
// (avahi-daemon): the "_dante-ddm-c._tcp" service, by default as the instance "default" (so
// "default._dante-ddm-c._tcp.local" carries the SRV and TXT records a discovery asks for) on
// this machine's own host name, pointing at the HTTPS port. Tests also announce odd variants:
// other hosts with address records of their own, and instances without an SRV record.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr const char* kDdmServiceType = "_dante-ddm-c._tcp";

struct DdmAdvertEntry {
    std::string instance = "default";
    // Full host name for the SRV target ("ddm-1.local"); empty: the daemon's own host name.
    std::string host;
    std::uint16_t port = 0;
    std::vector<std::string> txt = {"path=/ddm"};
    // False: only the PTR record (and the address record below) is announced, no SRV or TXT.
    bool srv = true;
    // When not empty, an address record "<host> -> address" is announced too (IPv4 text).
    std::string address;
};

class DdmAdvert {
  public:
    DdmAdvert();
    ~DdmAdvert();
    DdmAdvert(const DdmAdvert&) = delete;
    DdmAdvert& operator=(const DdmAdvert&) = delete;

    // False, with the reason, when the daemon cannot be reached.
    bool start(std::string& error);
    // Announces one entry (each in its own group); false, with the reason, when the daemon
    // refuses it.
    bool publish(const DdmAdvertEntry& entry, std::string& error);
    // Withdraws everything and disconnects.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
