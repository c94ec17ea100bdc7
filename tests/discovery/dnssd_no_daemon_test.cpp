// Without the system's DNS-SD service: this program runs with the system bus address pointed
// at a socket that does not exist, so it never reaches the machine's own bus.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "discovery/dnssd/dnssd.h"

namespace {

// Each reply callback fails the test if it is ever called, because every call here must fail
// straight away without delivering any reply.
void NeverCalledBrowse(DNSServiceRef, DNSServiceFlags, std::uint32_t, DNSServiceErrorType,
                       const char*, const char*, const char*, void*) {
    ADD_FAILURE() << "no reply was expected";
}
void NeverCalledResolve(DNSServiceRef, DNSServiceFlags, std::uint32_t, DNSServiceErrorType,
                        const char*, const char*, std::uint16_t, std::uint16_t,
                        const unsigned char*, void*) {
    ADD_FAILURE() << "no reply was expected";
}
void NeverCalledQuery(DNSServiceRef, DNSServiceFlags, std::uint32_t, DNSServiceErrorType,
                      const char*, std::uint16_t, std::uint16_t, std::uint16_t, const void*,
                      std::uint32_t, void*) {
    ADD_FAILURE() << "no reply was expected";
}

TEST(DnssdNoDaemon, EveryCallFailsQuicklyWithTheNotRunningError) {
    // The test runs only when the bus address contains the marker "reflasher-no-bus". On a machine
    // with a reachable bus, it would be testing nothing.
    const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (bus == nullptr || std::string(bus).find("reflasher-no-bus") == std::string::npos)
        GTEST_SKIP() << "runs only with DBUS_SYSTEM_BUS_ADDRESS pointing nowhere (set by CTest)";
    // Browse, resolve and a long-lived query must all fail with ServiceNotRunning, and together
    // they must take under one second, so no call waits for a connection.
    const auto before = std::chrono::steady_clock::now();
    DNSServiceRef ref = nullptr;
    EXPECT_EQ(DNSServiceBrowse(&ref, 0, 0, "_netaudio-cmc._udp.,VornaE", "local", NeverCalledBrowse,
                               nullptr),
              kDNSServiceErr_ServiceNotRunning);
    // A failed browse must leave the reference null.
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(DNSServiceResolve(&ref, 0, 1, "TKM1-Demo", "_netaudio-cmc._udp.", "local",
                                NeverCalledResolve, nullptr),
              kDNSServiceErr_ServiceNotRunning);
    EXPECT_EQ(DNSServiceQueryRecord(&ref, kDNSServiceFlagsLongLivedQuery, 0,
                                    "default._dante-ddm-c._tcp.local.", kDNSServiceType_SRV,
                                    kDNSServiceClass_IN, NeverCalledQuery, nullptr),
              kDNSServiceErr_ServiceNotRunning);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    // The error text must name avahi-daemon, so that a warning built from it tells the user which
    // service is missing.
    EXPECT_STREQ(DNSServiceErrorText(kDNSServiceErr_ServiceNotRunning),
                 "the system's DNS-SD service (avahi-daemon) is not running");
}

}  // namespace
