/*
 * Provides the real Clock: a process-wide SteadyClock built on the first call of SystemClock,
 * which reads steady_clock milliseconds cut to 32 bits and sleeps the calling thread.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace {

class SteadyClock final : public Clock {
  public:
    std::uint32_t tickMs() override {
        using namespace std::chrono;
        // Truncation to 32 bits is the wrap of the tick.
        return static_cast<std::uint32_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void sleepMs(std::uint32_t ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

}  // namespace

Clock& SystemClock() {
    static SteadyClock clock;
    return clock;
}
