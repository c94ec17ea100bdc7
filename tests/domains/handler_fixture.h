#pragma once

// A domain handler owned by a test, on a Dante context of its own, with everything it reports
// recorded, and a simulated Domain Manager to talk to. The loop's clock runs with the wall
// clock plus a skew the test can add to, so time-outs of seconds pass without waiting for them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ignore_result.h"
#include "common/log.h"
#include "dante/runtime/dante_runtime.h"
#include "domains/handler/dante_domain_handler.h"
#include "sim/ddm/ddm_server.h"

class HandlerFixture : public testing::Test {
  protected:
    void SetUp() override {
        // The login's request lines that the tests read are debug lines of the program's log,
        // which goes to standard error.
        SetLogLevel(LogLevel::Debug);
        ASSERT_EQ(dante_context_new(&ctx), SdkError::SUCCESS);
        loop = dante_context_event_loop(ctx);
        event_loop_set_clock(loop, &SkewedClock, this);
        DanteDomainHandlerCallbacks callbacks;
        callbacks.user = this;
        callbacks.payload = &OnPayload;
        callbacks.currentDomainChanged = &OnCurrent;
        callbacks.connectedChanged = &OnConnected;
        ASSERT_EQ(dante_domain_handler_new(ctx, &callbacks, 0, &h), SdkError::SUCCESS);
        EXPECT_EQ(dante_domain_handler_set_event_callback(h, &OnEvent, this), SdkError::SUCCESS);
    }
    void TearDown() override {
        dante_domain_handler_delete(h);
        dante_context_delete(ctx);
        SetLogLevel(savedLevel_);
    }
    const LogLevel savedLevel_ = GetLogLevel();

    void startServer(DdmOptions options = {}) {
        server = std::make_unique<DdmServer>(std::move(options));
        std::string error;
        ASSERT_TRUE(server->start(&error)) << error;
    }

    // Passes until `done` holds (false after `limit`); records each new public state.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            notePublicState();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            IgnoreResult(processOnce(loop),
                         "a failed pass reports itself; the loop's own bound ends the wait");
        }
    }
    bool runUntilState(int state) {
        return runUntil([&] { return dante_domain_handler_get_state(h) == state; });
    }
    // Logs in to the simulated Domain Manager; true once the domain list is active.
    bool login(const char* user = "admin", const char* password = "secret") {
        EXPECT_EQ(dante_domain_handler_set_ddm_address(h, "127.0.0.1", server->httpsPort()),
                  SdkError::SUCCESS);
        if (dante_domain_handler_connect_ddm(h, user, password) != SdkError::SUCCESS) return false;
        return runUntil([&] {
                   const int s = dante_domain_handler_get_state(h);
                   return s == 9 || s == 2;
               }) &&
               dante_domain_handler_get_state(h) == 9;
    }
    void advanceClock(std::chrono::seconds s) { skewUs += std::chrono::microseconds(s).count(); }

    std::vector<std::string> domainNames() const {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < dante_domain_handler_num_domains(h); ++i) {
            dante_domain d;
            EXPECT_EQ(dante_domain_handler_domain_at(h, i, &d), SdkError::SUCCESS);
            names.push_back(d.number == kDanteAdHocDomainNumber ? "<ad-hoc>" : d.name);
        }
        return names;
    }
    std::uint16_t currentNumber() const {
        dante_domain d;
        EXPECT_EQ(dante_domain_handler_current_domain(h, &d), SdkError::SUCCESS);
        return d.number;
    }
    // The events delivered since the last call, their flags or'ed together.
    DomainEvent takeEvents() {
        DomainEvent all;
        for (const DomainEvent& e : events) {
            all.flags |= e.flags;
            if (e.flags & kDomainEventError) all.error = e.error;
        }
        events.clear();
        return all;
    }

    DanteContext* ctx = nullptr;
    EventLoop* loop = nullptr;
    dante_domain_handler* h = nullptr;
    std::unique_ptr<DdmServer> server;
    std::int64_t skewUs = 0;

    std::vector<DomainEvent> events;
    std::vector<int> publicStates;  // each public state seen, once per change
    int connectedChanges = 0;
    int currentChanges = 0;
    std::vector<std::vector<std::uint8_t>> payloads;

  private:
    void notePublicState() {
        const int s = dante_domain_handler_get_public_state(h);
        if (publicStates.empty() || publicStates.back() != s) publicStates.push_back(s);
    }
    static HandlerFixture* Self(void* user) { return static_cast<HandlerFixture*>(user); }
    static EventTime SkewedClock(void* user) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        return EventTimeFromMicros(
            std::chrono::duration_cast<std::chrono::microseconds>(now).count() +
            Self(user)->skewUs);
    }
    static void OnEvent(const DomainEvent* e, void* user) {
        Self(user)->events.push_back(*e);
        Self(user)->notePublicState();
    }
    static void OnPayload(void* user, const std::uint8_t* p, std::size_t n) {
        Self(user)->payloads.emplace_back(p, p + n);
    }
    static void OnCurrent(void* user) { ++Self(user)->currentChanges; }
    static void OnConnected(void* user) { ++Self(user)->connectedChanges; }
};
