#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/ignore_result.h"
#include "dante/manager/manager_client.h"
#include "dante/runtime/dante_runtime.h"
#include "loop_leak_check.h"
#include "sim/manager/manager_service.h"

// A manager client on a context of its own, talking over real UDP on 127.0.0.1 to a manager
// service simulator on a free port. The event loop runs on a wall clock that moves only when
// the test moves it, so keepalive and silence timers cost no real time.
class ManagerClientFixture : public ::testing::Test {
  protected:
    void SetUp() override { startService(ManagerServiceOptions{}); }

    // Starts (or restarts with other options) the service and a fresh client.
    void startService(ManagerServiceOptions options) {
        cleanup();
        options.port = 0;
        service_ = std::make_unique<ManagerService>(options);
        ASSERT_TRUE(service_->start());
        ASSERT_EQ(dante_context_new(&context_), SdkError::SUCCESS);
        loop_ = dante_context_event_loop(context_);
        event_loop_set_clock(loop_, &ManagerClientFixture::Now, this);
        client_ = cmm_client_new(context_);
        ASSERT_NE(client_, nullptr);
        cmm_client_set_port(client_, service_->port());
        cmm_client_set_log(client_, ManagerLogSink{&ManagerClientFixture::Capture, this});
        ASSERT_EQ(cmm_client_init(client_, "Reflasher"), SdkError::SUCCESS);
        cmm_client_set_event_callback(client_, &ManagerClientFixture::OnEvent, this);
        // A descriptor that always reads ready: passes made while the test moves the clock
        // dispatch the due timers without waiting for anything.
        ASSERT_EQ(pipe(busy_), 0);
        ASSERT_EQ(write(busy_[1], "x", 1), 1);
    }

    void TearDown() override { cleanup(); }

    void cleanup() {
        cmm_client_delete(client_);
        client_ = nullptr;
        dante_context_delete(context_);
        context_ = nullptr;
        leaks_.Check();
        if (service_) service_->stop();
        service_.reset();
        for (int& fd : busy_) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
    }

    // Makes passes until `done` holds; false after two seconds of real time.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            IgnoreResult(processOnce(loop_),
                         "a failed pass reports itself; the loop's own bound ends the wait");
        }
        return true;
    }
    // Passes until nothing has arrived for a little while (for "nothing else happens" checks).
    void pumpIdle() {
        for (int i = 0; i < 3; ++i)
            IgnoreResult(processOnce(loop_),
                         "a failed pass reports itself; the loop's own bound ends the wait");
    }

    void connect() {
        ASSERT_EQ(cmm_client_connect(client_), SdkError::SUCCESS);
        ASSERT_TRUE(pumpUntil([&] {
            return cmm_client_get_state(client_) == kManagerConnected &&
                   cmm_client_get_options(client_) && cmm_client_get_manager_state(client_);
        }));
        events_.clear();
        logged_.clear();
    }

    // Moves the wall clock in steps of `stepMs`, making a pass after each that runs the due
    // timers and whatever datagrams have arrived, without waiting.
    void advance(std::int64_t ms, std::int64_t stepMs = 500) {
        for (std::int64_t done = 0; done < ms;) {
            const std::int64_t step = std::min(stepMs, ms - done);
            nowUs_ += step * 1000;
            done += step;
            IgnoreResult(processOnce(loop_, busy_[0]),
                         "a failed pass reports itself; the loop's own bound ends the wait");
        }
    }

    bool logged(const std::string& line) const {
        std::lock_guard lock(logMutex_);
        for (const std::string& l : logged_)
            if (l == line) return true;
        return false;
    }
    int count(const std::string& line) const {
        std::lock_guard lock(logMutex_);
        int n = 0;
        for (const std::string& l : logged_) n += l == line;
        return n;
    }
    std::string log() const {
        std::lock_guard lock(logMutex_);
        std::string all;
        for (const std::string& l : logged_) all += l;
        return all;
    }
    std::uint32_t allFlags() const {
        std::uint32_t flags = 0;
        for (const ManagerEventInfo& e : events_) flags |= e.flags;
        return flags;
    }

    static EventTime Now(void* self) {
        return EventTimeFromMicros(static_cast<ManagerClientFixture*>(self)->nowUs_);
    }
    static void Capture(void* self, const std::string& line) {
        auto* f = static_cast<ManagerClientFixture*>(self);
        std::lock_guard lock(f->logMutex_);
        f->logged_.push_back(line);
    }
    static void OnEvent(ManagerClient*, const ManagerEventInfo& info, void* self) {
        static_cast<ManagerClientFixture*>(self)->events_.push_back(info);
    }

    std::unique_ptr<ManagerService> service_;
    DanteContext* context_ = nullptr;
    EventLoop* loop_ = nullptr;
    ManagerClient* client_ = nullptr;
    LoopLeakCheck leaks_;
    int busy_[2] = {-1, -1};
    std::int64_t nowUs_ = 1'700'000'000LL * 1'000'000;
    std::vector<ManagerEventInfo> events_;
    mutable std::mutex logMutex_;
    std::vector<std::string> logged_;
};
