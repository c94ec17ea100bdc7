/*
 * Converts each EventTime to one microsecond count so that adding, subtracting and comparing are
 * plain integer operations, and converts back with usec kept in 0..999999.
 */
#include "dante/runtime/event_loop.h"

namespace {
constexpr std::int64_t kMicrosPerSecond = 1000000;
}

std::int64_t EventTimeToMicros(EventTime t) {
    return t.sec * kMicrosPerSecond + t.usec;
}

EventTime EventTimeFromMicros(std::int64_t us) {
    EventTime t;
    // For -1500000 us, division gives sec -1 and rest -500000; the step below turns that into sec
    // -2, usec 500000.
    t.sec = us / kMicrosPerSecond;
    std::int64_t rest = us % kMicrosPerSecond;
    if (rest < 0) {  // keep usec in 0..999999 for negative durations
        rest += kMicrosPerSecond;
        --t.sec;
    }
    t.usec = static_cast<std::int32_t>(rest);
    return t;
}

EventTime EventTimeAdd(EventTime a, EventTime b) {
    return EventTimeFromMicros(EventTimeToMicros(a) + EventTimeToMicros(b));
}

EventTime EventTimeSub(EventTime a, EventTime b) {
    return EventTimeFromMicros(EventTimeToMicros(a) - EventTimeToMicros(b));
}

int EventTimeCompare(EventTime a, EventTime b) {
    const std::int64_t x = EventTimeToMicros(a), y = EventTimeToMicros(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}
