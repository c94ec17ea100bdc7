#include <new>
#include <vector>

#include "dante/runtime/event_loop_internal.h"

namespace {

// The loop never looks further ahead than this when it computes a pass's wait.
constexpr std::int64_t kLookAheadUs = 60LL * 1000000;

void Disarm(EventTimer* t) {
    if (t->armed) {
        t->loop->armedTimers.erase(t);
        t->armed = false;
    }
}

bool ArmAt(EventTimer* t, EventTime due) {
    Disarm(t);
    t->due = due;
    t->seq = ++t->loop->armSeq;
    try {
        t->loop->armedTimers.insert(t);
    } catch (const std::bad_alloc&) {
        return false;
    }
    t->armed = true;
    return true;
}

}  // namespace

SdkError event_timer_new(EventLoop* loop, EventTimerHandler handler, void* user, EventTimer** out) {
    if (!out) return SdkError::INVALIDPARAMETER;
    *out = nullptr;
    if (!loop || !handler) return SdkError::INVALIDPARAMETER;
    auto* t = new (std::nothrow) EventTimer;
    if (!t) return SdkError::NOMEMORY;
    t->loop = loop;
    t->handler = handler;
    t->user = user;
    loop->timers.insert(t);
    *out = t;
    return SdkError::SUCCESS;
}

void event_timer_delete(EventTimer* t) {
    if (!t || t->deleted) return;
    Disarm(t);
    EventLoop* loop = t->loop;
    loop->timers.erase(t);
    if (loop->dispatching) {
        // The running dispatch may still look at this timer (it may be the one running).
        t->deleted = true;
        loop->deadTimers.push_back(t);
    } else {
        delete t;
    }
}

SdkError event_timer_arm(EventTimer* t, EventTime delay) {
    if (!t || t->deleted) return SdkError::INVALIDPARAMETER;
    const std::int64_t us = EventTimeToMicros(delay);
    t->intervalUs = 0;
    const EventTime due =
        EventTimeAdd(event_loop_now(t->loop), EventTimeFromMicros(us < 0 ? 0 : us));
    return ArmAt(t, due) ? SdkError::SUCCESS : SdkError::NOMEMORY;
}

SdkError event_timer_arm_repeating(EventTimer* t, EventTime interval) {
    if (!t || t->deleted) return SdkError::INVALIDPARAMETER;
    const std::int64_t us = EventTimeToMicros(interval);
    if (us <= 0) return SdkError::INVALIDPARAMETER;
    t->intervalUs = us;
    return ArmAt(t, EventTimeAdd(event_loop_now(t->loop), interval)) ? SdkError::SUCCESS
                                                                     : SdkError::NOMEMORY;
}

void event_timer_cancel(EventTimer* t) {
    if (!t) return;
    Disarm(t);
    t->intervalUs = 0;
}

bool event_timer_is_armed(const EventTimer* t) {
    return t && t->armed;
}

EventTime event_timer_due(const EventTimer* t) {
    if (!t) return EventTime{};
    return t->inHandler ? t->firedFor : t->due;
}

std::int64_t EventLoopTimeToNextTimer(EventLoop* loop) {
    if (loop->armedTimers.empty()) return -1;
    const EventTimer* first = *loop->armedTimers.begin();
    const std::int64_t left = EventTimeToMicros(EventTimeSub(first->due, event_loop_now(loop)));
    if (left <= 0) return 0;
    return left > kLookAheadUs ? kLookAheadUs : left;
}

void EventLoopRunTimers(EventLoop* loop) {
    if (loop->armedTimers.empty()) return;
    const EventTime now = event_loop_now(loop);
    // Take the due timers first, with the arming they are due for: a handler may cancel,
    // re-arm or delete any of them (itself included), and a timer armed by a handler waits for
    // the next pass even when its delay is zero, so a pass always ends.
    struct Due {
        EventTimer* timer;
        std::uint64_t seq;
    };
    std::vector<Due> due;
    try {
        for (EventTimer* t : loop->armedTimers) {
            if (EventTimeCompare(t->due, now) > 0) break;
            due.push_back({t, t->seq});
        }
    } catch (const std::bad_alloc&) {
        // Run what fitted; the rest stays due for the next pass.
    }
    for (const Due& d : due) {
        EventTimer* t = d.timer;
        if (t->deleted || !t->armed || t->seq != d.seq) continue;
        t->firedFor = t->due;
        if (t->intervalUs > 0)
            (void)ArmAt(
                t, EventTimeAdd(now, EventTimeFromMicros(t->intervalUs)));  // before the handler
        else
            Disarm(t);
        t->inHandler = true;
        t->handler(loop, t, t->user);
        t->inHandler = false;  // deleted timers stay allocated until the dispatch ends
    }
}
