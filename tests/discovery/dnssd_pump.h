// Drives DNS-SD references the way the browse does: wait for a reference's descriptor, then
// DNSServiceProcessResult on this thread. Every callback checks that it runs inside a
// DNSServiceProcessResult made by the pump, on the pump's thread.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "discovery/dnssd/dnssd.h"

// Skips a test that needs the private network of scripts/dnssd-harness.sh.
#define REQUIRE_DNSSD_HARNESS()                                                            \
    do {                                                                                   \
        if (const char* reason = std::getenv("REFLASHER_HARNESS_SKIP"))                    \
            GTEST_SKIP() << "no private network for avahi-daemon: " << reason;             \
        if (std::getenv("REFLASHER_HARNESS") == nullptr)                                   \
            GTEST_SKIP() << "runs only inside scripts/dnssd-harness.sh, which gives it a " \
                            "private network with its own avahi-daemon";                   \
    } while (0)

class DnssdPump {
  public:
    // Processes results of the references in `refs` (read again on every round, so callbacks
    // may add and remove references) until `done()` or `limit` passes.
    bool until(const std::vector<DNSServiceRef>& refs, const std::function<bool()>& done,
               std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            std::vector<pollfd> fds;
            std::vector<DNSServiceRef> order;
            for (DNSServiceRef ref : refs) {
                if (ref == nullptr) continue;
                fds.push_back({DNSServiceRefSockFD(ref), POLLIN, 0});
                order.push_back(ref);
            }
            if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) continue;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if ((fds[i].revents & POLLIN) == 0) continue;
                inside_ = true;
                EXPECT_EQ(DNSServiceProcessResult(order[i]), kDNSServiceErr_NoError);
                inside_ = false;
                break;  // a callback may have deallocated other references
            }
        }
        return true;
    }

    // For the callbacks: fails the test when called outside the pump's ProcessResult.
    void checkCallbackContext() const {
        EXPECT_TRUE(inside_) << "a callback ran outside DNSServiceProcessResult";
        EXPECT_EQ(std::this_thread::get_id(), thread_) << "a callback ran on another thread";
    }

  private:
    bool inside_ = false;
    std::thread::id thread_ = std::this_thread::get_id();
};
