#pragma once

#include <atomic>
#include <cstdint>

// The program's millisecond time: a 32-bit tick that wraps about every 49.7 days, so every
// comparison goes through modular subtraction, and the fixed pauses. Code that waits or times
// out takes a Clock so that tests can run minutes of protocol time in microseconds.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::uint32_t tickMs() = 0;
    virtual void sleepMs(std::uint32_t ms) = 0;
};

// The real tick (steady_clock) and real sleeps.
Clock& SystemClock();

// Milliseconds from `earlier` to `later`, correct across one wrap of the tick.
inline std::uint32_t TickElapsed(std::uint32_t earlier, std::uint32_t later) {
    return later - earlier;
}

// Whether `now` is strictly after `deadline`, correct across one wrap of the tick.
inline bool TickAfter(std::uint32_t now, std::uint32_t deadline) {
    return static_cast<std::int32_t>(now - deadline) > 0;
}

// A clock for tests: time moves only when the test (or the code under test) lets it. A sleep
// advances the tick at once; `autoStepMs` advances it on every read as well, so a loop that
// polls the tick without sleeping still reaches its deadline. Thread-safe.
class FakeClock : public Clock {
  public:
    explicit FakeClock(std::uint32_t start = 0, std::uint32_t autoStepMs = 0)
        : now_(start), autoStep_(autoStepMs) {}
    std::uint32_t tickMs() override { return now_.fetch_add(autoStep_) + autoStep_; }
    void sleepMs(std::uint32_t ms) override { now_.fetch_add(ms); }
    void advance(std::uint32_t ms) { now_.fetch_add(ms); }
    std::uint32_t peek() const { return now_.load(); }
    void setAutoStep(std::uint32_t ms) { autoStep_.store(ms); }

  private:
    std::atomic<std::uint32_t> now_;
    std::atomic<std::uint32_t> autoStep_;
};
