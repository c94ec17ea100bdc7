// The tray animation thread against a sink that records the frames it is shown.
#include "desktop/tray_animation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

class RecordingSink : public TrayFrameSink {
  public:
    void showFrame(int frame) override {
        std::lock_guard lock(mutex_);
        frames_.push_back(frame);
        changed_.notify_all();
    }
    // Waits (bounded) until at least `count` frames were shown; returns a copy of them.
    std::vector<int> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return frames_.size() >= count; });
        return frames_;
    }
    std::vector<int> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> frames_;
};

class TrayAnimationTest : public testing::Test {
  protected:
    RecordingSink sink;
};

TEST_F(TrayAnimationTest, EachBusyPeriodCyclesFromFrameOne) {
    TrayAnimation animation(sink, {5, 5});
    ASSERT_TRUE(animation.start());
    sink.waitFor(1);  // resting on frame 1
    animation.setBusy();
    std::vector<int> frames = sink.waitFor(1 + 6);
    animation.clearBusy();
    EXPECT_EQ(std::vector<int>(frames.begin() + 1, frames.begin() + 7),
              (std::vector<int>{1, 2, 3, 4, 1, 2}));

    // Rests on frame 1 once the busy flag is lowered, then starts the next period at 1 again.
    std::size_t rest;
    for (;;) {
        frames = sink.frames();
        rest = frames.size();
        if (frames.back() == 1 && rest > 7) break;
        sink.waitFor(rest + 1);
    }
    animation.setBusy();
    frames = sink.waitFor(rest + 3);
    animation.stop();
    EXPECT_EQ(frames[rest], 1);
    EXPECT_EQ(frames[rest + 1], 2);
    EXPECT_EQ(frames[rest + 2], 3);
}

TEST_F(TrayAnimationTest, StopWhileAnimatingShowsFrameOneAndDoesNotWaitForAPause) {
    // Pauses of a minute: stop can only come back at once if it cuts the pause short.
    TrayAnimation animation(sink, {60000, 60000});
    ASSERT_TRUE(animation.start());
    sink.waitFor(1);  // resting
    animation.setBusy();
    sink.waitFor(2);  // first animation frame, then a minute's pause
    auto before = std::chrono::steady_clock::now();
    animation.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    std::vector<int> frames = sink.frames();
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames.back(), 1);
}

TEST_F(TrayAnimationTest, IdleWaitNoticesBusyWithoutWaitingOutThePollPeriod) {
    TrayAnimation animation(sink, {60000, 60000});
    ASSERT_TRUE(animation.start());
    sink.waitFor(1);
    animation.setBusy();
    EXPECT_EQ(sink.waitFor(2).size(), 2u);
    animation.stop();
}

}  // namespace
