#pragma once

#include <poll.h>

#include <cstdint>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dante/runtime/event_loop.h"

// The loop's inner structure, shared by its source files only.

struct SocketEntry {
    int fd = -1;
    EventSocketHandler handler = nullptr;
    void* user = nullptr;
    std::uint64_t seq = 0;  // registration order; entries newer than a dispatch are skipped in it
};

struct EventTimer {
    EventLoop* loop = nullptr;
    EventTimerHandler handler = nullptr;
    void* user = nullptr;
    bool armed = false;
    bool deleted = false;  // deleted while the loop was dispatching; freed after it
    bool inHandler = false;
    EventTime due;
    EventTime firedFor;           // the deadline of the current run, while the handler runs
    std::int64_t intervalUs = 0;  // > 0 for a recurring timer
    std::uint64_t seq = 0;        // arming order: equal deadlines fire in the order they were armed
};

struct TimerOrder {
    bool operator()(const EventTimer* a, const EventTimer* b) const {
        const int c = EventTimeCompare(a->due, b->due);
        if (c != 0) return c < 0;
        return a->seq < b->seq;
    }
};

struct EventLoop {
    EventClockFn clock = nullptr;
    void* clockUser = nullptr;
    int wakeFd = -1;  // eventfd that event_loop_wake() signals

    // Registrations by descriptor, and the order in which they were made.
    std::unordered_map<int, SocketEntry*> sockets[2];  // [0] read, [1] write
    std::vector<SocketEntry*> order[2];
    std::uint64_t socketSeq = 0;

    std::set<EventTimer*, TimerOrder> armedTimers;
    std::unordered_set<EventTimer*> timers;  // every live timer of this loop
    std::uint64_t armSeq = 0;

    std::vector<pollfd> pollFds;  // scratch of the pass, kept to spare an allocation per pass

    bool dispatching = false;
    std::vector<SocketEntry*> deadSockets;  // removed during a dispatch, freed after it
    std::vector<EventTimer*> deadTimers;
};

inline int DirIndex(SocketReadiness what) {
    return what == SocketReadiness::Write ? 1 : 0;
}

// Frees what handlers removed during the dispatch that just ended.
void EventLoopReap(EventLoop* loop);
// Runs every timer that is due now.
void EventLoopRunTimers(EventLoop* loop);
// Microseconds until the earliest armed timer (0 when due), or -1 with none armed.
std::int64_t EventLoopTimeToNextTimer(EventLoop* loop);
