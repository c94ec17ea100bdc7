// The fixture of the tests against the harness's avahi-daemon: browse, resolve and query
// references with their replies collected, and publishers started by the test.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "discovery/dnssd/dnssd.h"
#include "tests/cli/child_process.h"
#include "tests/discovery/dnssd_pump.h"

struct BrowseEvent {
    DNSServiceFlags flags;
    std::uint32_t interfaceIndex;
    DNSServiceErrorType error;
    std::string name, type, domain;
};

struct ResolveResult {
    // resolve() resets the result to this value and waits for it to change.
    DNSServiceErrorType error = 1;  // 1: no reply yet
    std::uint32_t interfaceIndex = 0;
    std::string fullname, hosttarget;
    std::uint16_t port = 0;
    std::vector<std::uint8_t> txt;
};

struct RecordEvent {
    DNSServiceFlags flags;
    DNSServiceErrorType error;
    std::string fullname;
    std::uint16_t rrtype, rrclass;
    std::vector<std::uint8_t> rdata;
};

// Every reference goes into refs_ and is freed in TearDown. Resolve references free themselves in
// OnResolve and are nulled in refs_ first, so they are not freed a second time.
class DnssdAvahiTest : public ::testing::Test {
  protected:
    static constexpr auto kLimit = std::chrono::milliseconds(10000);
    // Service type, then a comma and the subtype: the form DNS-SD uses to browse a subtype.
    static constexpr const char* kSubtypeBrowse = "_netaudio-cmc._udp.,VornaE";

    void TearDown() override {
        for (DNSServiceRef& ref : refs_) DNSServiceRefDeallocate(ref);
        sims_.clear();
    }

    // reflasher-sim announcing one unit, with extra options.
    void startSim(const std::string& unit, std::vector<std::string> options = {}) {
        // Each simulator announces one unit in bootloader mode, with extra options appended.
        std::vector<std::string> args = {"--advertise", "--unit", unit + ":bootloader"};
        args.insert(args.end(), options.begin(), options.end());
        sims_.push_back(std::make_unique<Sim>());
        ASSERT_TRUE(sims_.back()->start(args)) << "reflasher-sim did not start";
    }

    DNSServiceRef browse(const char* type) {
        DNSServiceRef ref = nullptr;
        // Browses on every interface (index 0) in "local"; pushing the reference lets the pump
        // serve it.
        EXPECT_EQ(DNSServiceBrowse(&ref, 0, 0, type, "local", OnBrowse, this),
                  kDNSServiceErr_NoError);
        refs_.push_back(ref);
        return ref;
    }

    bool sawAdd(const std::string& name) const { return count(name, kDNSServiceFlagsAdd) > 0; }
    int count(const std::string& name, DNSServiceFlags flags) const {
        return static_cast<int>(std::count_if(browsed_.begin(), browsed_.end(), [&](auto& e) {
            return e.name == name && e.flags == flags;
        }));
    }
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kLimit) {
        // The pump serves every reference in refs_, including ones already nulled.
        return pump_.until(refs_, done, limit);
    }

    ResolveResult resolve(const std::string& name) {
        const BrowseEvent* seen = nullptr;
        // Takes the interface of the last browse event with that name; if there is none, 0 is used
        // after the EXPECT fails.
        for (const auto& e : browsed_)
            if (e.name == name) seen = &e;
        EXPECT_NE(seen, nullptr);
        // Cleared so the reply of an earlier resolve is not mistaken for this one's.
        resolved_ = {};
        DNSServiceRef ref = nullptr;
        EXPECT_EQ(DNSServiceResolve(&ref, 0, seen ? seen->interfaceIndex : 0, name.c_str(),
                                    "_netaudio-cmc._udp.", "local", OnResolve, this),
                  kDNSServiceErr_NoError);
        refs_.push_back(ref);
        EXPECT_TRUE(pumpUntil([&] { return resolved_.error != 1; }));
        return resolved_;
    }

    DNSServiceRef query(const std::string& fullname, std::uint16_t type) {
        DNSServiceRef ref = nullptr;
        // A long-lived query whose answers keep arriving in records_ until TearDown frees the
        // reference.
        EXPECT_EQ(DNSServiceQueryRecord(&ref, kDNSServiceFlagsLongLivedQuery, 0, fullname.c_str(),
                                        type, kDNSServiceClass_IN, OnRecord, this),
                  kDNSServiceErr_NoError);
        refs_.push_back(ref);
        return ref;
    }

    static void OnBrowse(DNSServiceRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                         DNSServiceErrorType error, const char* name, const char* type,
                         const char* domain, void* context) {
        auto* self = static_cast<DnssdAvahiTest*>(context);
        self->pump_.checkCallbackContext();
        self->browsed_.push_back({flags, interfaceIndex, error, name, type, domain});
    }

    static void OnResolve(DNSServiceRef ref, DNSServiceFlags, std::uint32_t interfaceIndex,
                          DNSServiceErrorType error, const char* fullname, const char* host,
                          std::uint16_t port, std::uint16_t txtLen, const unsigned char* txt,
                          void* context) {
        auto* self = static_cast<DnssdAvahiTest*>(context);
        self->pump_.checkCallbackContext();
        self->resolved_ = {error, interfaceIndex, fullname,
                           host,  port,           std::vector<std::uint8_t>(txt, txt + txtLen)};
        // As the browse does: a resolve ends with its reply.
        std::replace(self->refs_.begin(), self->refs_.end(), ref, DNSServiceRef(nullptr));
        // Freed inside its own callback; the null left in refs_ keeps TearDown from freeing it
        // again.
        DNSServiceRefDeallocate(ref);
    }

    static void OnRecord(DNSServiceRef, DNSServiceFlags flags, std::uint32_t,
                         DNSServiceErrorType error, const char* fullname, std::uint16_t rrtype,
                         std::uint16_t rrclass, std::uint16_t rdlen, const void* rdata,
                         std::uint32_t, void* context) {
        auto* self = static_cast<DnssdAvahiTest*>(context);
        self->pump_.checkCallbackContext();
        const auto* bytes = static_cast<const std::uint8_t*>(rdata);
        // Copies the rdata, since the pointer is only used inside the callback here.
        self->records_.push_back({flags, error, fullname, rrtype, rrclass,
                                  std::vector<std::uint8_t>(bytes, bytes + rdlen)});
    }

    DnssdPump pump_;
    // Order matters only in that nulled entries stay in place rather than being erased during a
    // callback.
    std::vector<DNSServiceRef> refs_;
    std::vector<BrowseEvent> browsed_;
    ResolveResult resolved_;
    std::vector<RecordEvent> records_;
    // Stopped (SIGTERM) when the test stops them or ends.
    struct Sim : SimProcess {
        ~Sim() { stop(); }
    };
    std::vector<std::unique_ptr<Sim>> sims_;
};
