#pragma once

#include <cstdint>

#include "dante/runtime/event_loop.h"

// A wall clock that moves only when the test moves it.
struct FakeWallClock {
    std::int64_t us = 1700000000LL * 1000000;
    static EventTime Now(void* self) {
        return EventTimeFromMicros(static_cast<FakeWallClock*>(self)->us);
    }
    void advanceMs(std::int64_t ms) { us += ms * 1000; }
};

inline EventTime Ms(std::int64_t ms) {
    return EventTimeFromMicros(ms * 1000);
}
