#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bootloader/sequence/sequence_state.h"
#include "messages/window_message_ids.h"
#include "messages/window_registry.h"
#include "package/build_package.h"
#include "platform/clock.h"
#include "sim/unit/in_process_transport.h"
#include "sim/unit/simulated_unit.h"

// One report as a window saw it, stamped with the fake tick at which it arrived.
struct SeenReport {
    std::uint32_t id;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    std::u16string text;
    std::uint32_t atMs;
};

// A window that records every report. A sent message is finished as soon as it is recorded,
// as a window that handles it at once.
class RecordingWindow : public MessageTarget {
  public:
    explicit RecordingWindow(FakeClock& clock) : clock_(clock) {}

    bool enqueue(WindowMessage&& message) override {
        std::lock_guard lock(mutex_);
        const auto* text = message.payload.get<std::u16string>();
        reports_.push_back(
            {message.id, message.wParam, message.lParam, text ? *text : u"", clock_.peek()});
        changed_.notify_all();
        return true;
    }
    bool isHandlerThread() const override { return false; }
    void handleNow(WindowMessage& message) override { enqueue(std::move(message)); }
    void close() override {}

    std::vector<SeenReport> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    // Waits (bounded) until a report with this id has arrived `count` times.
    bool waitFor(std::uint32_t id, int count = 1,
                 std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] {
            int seen = 0;
            for (const SeenReport& r : reports_) seen += r.id == id;
            return seen >= count;
        });
    }

  private:
    FakeClock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SeenReport> reports_;
};

// The ids of the reports, without progress positions and texts unless asked.
inline std::vector<std::uint32_t> OutcomeIds(const std::vector<SeenReport>& reports) {
    std::vector<std::uint32_t> ids;
    for (const SeenReport& r : reports)
        if (r.id != UM_PROGRESS_POSITION && r.id != UM_PROGRESS_TEXT && r.id != UM_PROGRESS_RANGE)
            ids.push_back(r.id);
    return ids;
}

// A simulated unit on an in-process link, a fake clock for the workers and a recording window.
class SequenceFixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LoadBuildPackage()); }

    void SetUp() override {
        UseSequenceClock(clock);
        InitSequenceFlags(true);
        window = Windows().add(recorder);
    }
    void TearDown() override {
        GlobalSession.attachTransport(nullptr);
        Windows().remove(window);
        UseSequenceClock(SystemClock());
        InitSequenceFlags(true);
    }

    std::unique_ptr<Transport> transport() { return MakeInProcessTransport(*link); }

    // The plain command codes the unit received, in order (sequenced ones with bit 0x80).
    std::vector<std::uint8_t> commandsReceived() const {
        std::vector<std::uint8_t> codes;
        for (const auto& event : unit->log()) codes.push_back(event.command);
        return codes;
    }

    // A unit that starts as `config` says; call before the first transport is made.
    void startUnit(const UnitConfig& config) {
        unit = std::make_unique<SimulatedUnit>(config);
        link = std::make_unique<InProcessLink>(*unit, clock);
    }

    FakeClock clock{1000};
    std::unique_ptr<SimulatedUnit> unit = std::make_unique<SimulatedUnit>();
    std::unique_ptr<InProcessLink> link = std::make_unique<InProcessLink>(*unit, clock);
    std::shared_ptr<RecordingWindow> recorder = std::make_shared<RecordingWindow>(clock);
    WindowHandle window = 0;
};
