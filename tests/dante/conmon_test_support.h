#pragma once

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/ignore_result.h"
#include "dante/conmon/client_internal.h"
#include "dante/conmon/conmon_client.h"
#include "dante/conmon/conmon_log.h"
#include "dante/conmon/local_events.h"
#include "dante/conmon/local_requests.h"
#include "dante/conmon/local_validate.h"
#include "dante/runtime/dante_runtime.h"
#include "dante/runtime/event_loop.h"
#include "fake_wall_clock.h"
#include "loop_leak_check.h"
#include "sim/conmon/conmon_service.h"

using Bytes = std::vector<std::uint8_t>;

inline const std::uint8_t kVornaE[8] = {'V', 'o', 'r', 'n', 'a', 'E', 0, 0};

// A ConMon client on a fake wall clock, connected over loopback UDP to a simulated local
// ConMon service on a port of its own. Log lines are collected instead of printed.
class ConMonHarness : public ::testing::Test {
  protected:
    void SetUp() override {
        conmon_set_log_sink(&ConMonHarness::Collect, this);
        leaks = LoopLeakCheck();
        StartService(ConMonServiceOptions{});
        ASSERT_EQ(dante_context_new(&context), SdkError::SUCCESS);
        loop = dante_context_event_loop(context);
        event_loop_set_clock(loop, &FakeWallClock::Now, &clock);
        nudge = eventfd(1, EFD_CLOEXEC);
    }

    void TearDown() override {
        conmon_client_delete(client);
        client = nullptr;
        if (context) dante_context_delete(context);
        leaks.Check();
        service.reset();
        close(nudge);
        conmon_set_log_sink(nullptr, nullptr);
    }

    void StartService(ConMonServiceOptions options, std::uint16_t port = 0) {
        options.port = port;
        service = std::make_unique<ConMonService>(std::move(options));
        ASSERT_TRUE(service->start());
    }

    // Creates the client for the service's port (or `port`) and starts its automatic connection.
    void Connect(std::uint16_t port = 0, bool waitConnected = true) {
        ClientConfig config;
        conmon_client_config_init(&config, "vendor_controller");
        config.servicePort = port != 0 ? port : service->port();
        ASSERT_EQ(conmon_client_new(context, &config, &client), SdkError::SUCCESS);
        conmon_client_set_context(client, this);
        conmon_client_set_connection_state_changed_callback(client, [](ConMonClient* c) {
            Self(c)->notifiedStates.push_back(conmon_client_state(c));
        });
        conmon_client_set_event_flags_callback(client, [](const ConMonEventInfo* info) {
            Self(info->client)->eventFlags.push_back(info->flags);
        });
        ASSERT_EQ(conmon_client_local_auto_connect(client), SdkError::SUCCESS);
        if (waitConnected) {
            ASSERT_TRUE(PumpUntil([&] { return conmon_client_state(client) == CONNECTED; }));
        }
    }

    static ConMonHarness* Self(ConMonClient* c) {
        return static_cast<ConMonHarness*>(conmon_client_get_context(c));
    }

    // Makes passes until `done` holds; false after `realMs` of real time.
    template <typename Done>
    bool PumpUntil(Done done, int realMs = 3000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            IgnoreResult(processOnce(loop),
                         "a failed pass reports itself; the loop's own bound ends the wait");
        }
        return true;
    }

    // Makes passes until every datagram either end sent has been taken by the other.
    void Settle() {
        ASSERT_TRUE(PumpUntil([&] {
            ConMonServiceStats s = service->stats();
            return s.received == client->local.datagramsSent &&
                   client->local.datagramsReceived == s.sent;
        })) << "client sent "
            << client->local.datagramsSent << ", service received " << service->stats().received;
    }

    // Moves the wall clock in steps, letting both ends settle after each.
    void AdvanceMs(std::int64_t total, std::int64_t step = 250) {
        for (std::int64_t done = 0; done < total; done += step) {
            clock.advanceMs(std::min(step, total - done));
            // A pass that does not wait: the due timers run at once.
            IgnoreResult(processOnce(loop, nudge),
                         "a failed pass reports itself; the loop's own bound ends the wait");
            Settle();
        }
    }

    std::uint32_t Received(std::uint16_t opcode) {
        auto s = service->stats();
        auto it = s.byOpcode.find(opcode);
        return it == s.byOpcode.end() ? 0 : it->second;
    }

    // The datagrams the service received with this opcode, in order.
    std::vector<Bytes> ReceivedWith(std::uint16_t opcode) {
        std::vector<Bytes> out;
        for (auto& d : service->received()) {
            LocalHeader h;
            if (DecodeLocalHeader(d.data(), d.size(), h) && h.opcode == opcode) out.push_back(d);
        }
        return out;
    }

    bool Logged(const std::string& fragment) const {
        for (const auto& line : logLines)
            if (line.find(fragment) != std::string::npos) return true;
        return false;
    }

    // Completion for requests: records (handle, result) in the order they complete.
    static void OnComplete(ConMonClient* c, PendingRequest* request, SdkError result) {
        Self(c)->completions.emplace_back(request, result);
    }

    static void Collect(const char* line, void* self) {
        static_cast<ConMonHarness*>(self)->logLines.emplace_back(line);
    }

    FakeWallClock clock;
    std::unique_ptr<ConMonService> service;
    int nudge = -1;  // always readable: a pass given it dispatches without waiting
    DanteContext* context = nullptr;
    EventLoop* loop = nullptr;
    ConMonClient* client = nullptr;
    LoopLeakCheck leaks;
    std::vector<std::string> logLines;
    std::vector<int> notifiedStates;
    std::vector<std::uint32_t> eventFlags;
    std::vector<std::pair<const PendingRequest*, SdkError>> completions;
};
