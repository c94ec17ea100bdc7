// The handler's Domain Manager discovery on a runtime of its own, bound to loopback, with the
// interface's DNS server and suffix read from a resolver file the test writes, a DNS server the
// test plays on a loopback socket (or the harness's dnsmasq), a clock the test moves, and the
// discovery's log lines collected.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/ignore_result.h"
#include "common/log.h"
#include "dante/runtime/dante_runtime.h"
#include "domains/discovery/ddm_discovery.h"
#include "domains/discovery/ddm_discovery_testing.h"
#include "tests/dante/fake_wall_clock.h"
#include "tests/discovery/dns_reply_builder.h"
#include "tests/discovery/loopback_dns_server.h"
#include "tests/domains/loop_driver.h"

struct DdmAnswer {
    std::string host;
    std::uint16_t port;
    std::uint32_t address;  // IPv4, host order; 0: none came with the answer
};

class DdmDiscoveryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(dante_context_new(&ctx_), SdkError::SUCCESS);
        loop_ = dante_context_event_loop(ctx_);
        ASSERT_NE(dns_.port(), 0);
        char path[] = "/tmp/reflasher-ddm-resolv-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        resolvConf_ = path;
        env_.resolvConf = resolvConf_;
        SetLogLevel(LogLevel::Debug);
        SetLogSink(&CollectLine, this);
    }

    void TearDown() override {
        IgnoreResult(ddm_client_url_discovery_delete(discovery_), "teardown");
        SetLogSink(nullptr, nullptr);
        SetLogLevel(LogLevel::Error);
        dante_context_delete(ctx_);
        std::remove(resolvConf_.c_str());
    }

    // A discovery bound to loopback, whose resolver file holds `resolver` and whose DNS server
    // listens on `dnsPort` (0: the test's own server).
    void makeDiscovery(const std::string& resolver, std::uint16_t dnsPort = 0) {
        FILE* f = std::fopen(resolvConf_.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(resolver.c_str(), f);
        std::fclose(f);
        ASSERT_EQ(
            ddm_client_url_discovery_new(dante_context_runtime(ctx_), &discovery_, &OnAnswer, this),
            SdkError::SUCCESS);
        ddm_discovery_set_interface_env(discovery_, &env_);
        ddm_discovery_set_dns_port(discovery_, dnsPort ? dnsPort : dns_.port());
        ASSERT_EQ(ddm_client_url_discovery_bind(discovery_, if_nametoindex("lo")),
                  SdkError::SUCCESS);
    }

    void useFakeClock() { event_loop_set_clock(loop_, FakeWallClock::Now, &clock_); }

    // Passes (each at most 100 ms) until `done`, at most `limit`.
    bool passUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return RunLoopUntil(loop_, done, limit);
    }
    void passes(int n) {
        for (int i = 0; i < n; ++i)
            IgnoreResult(processOnce(loop_),
                         "a failed pass reports itself; the loop's own bound ends the wait");
    }

    // The next query the test's server receives within `limitMs` of passes: its question name
    // (dotted, without a trailing dot), or "" when none came.
    std::string receiveQuery(int limitMs) {
        dns_.receive(loop_, limitMs);
        return dns_.questionName();
    }
    // Answers the last query received.
    void reply(std::vector<std::uint8_t> bytes) { dns_.reply(std::move(bytes)); }

    int countLines(const std::string& text) {
        std::lock_guard<std::mutex> lk(linesMutex_);
        int n = 0;
        for (const std::string& line : lines_) n += line.find(text) != std::string::npos;
        return n;
    }

    static void OnAnswer(void* owner, const char* host, std::uint16_t port, std::uint32_t address) {
        auto* self = static_cast<DdmDiscoveryTest*>(owner);
        self->answers_.push_back({host, port, address});
        if (self->deleteOnAnswer_) {
            IgnoreResult(ddm_client_url_discovery_delete(self->discovery_), "teardown");
            self->discovery_ = nullptr;
        }
    }
    static void CollectLine(LogLevel, const char* line, void* user) {
        auto* self = static_cast<DdmDiscoveryTest*>(user);
        std::lock_guard<std::mutex> lk(self->linesMutex_);
        self->lines_.push_back(line);
    }

    DanteContext* ctx_ = nullptr;
    EventLoop* loop_ = nullptr;
    FakeWallClock clock_;
    LoopbackDnsServer dns_;
    std::string resolvConf_;
    InterfaceEnv env_;
    ddm_client_url_discovery* discovery_ = nullptr;
    bool deleteOnAnswer_ = false;
    std::vector<DdmAnswer> answers_;
    std::mutex linesMutex_;
    std::vector<std::string> lines_;
};
