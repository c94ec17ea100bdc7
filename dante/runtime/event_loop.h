#pragma once

#include <cstddef>
#include <cstdint>

#include "dante/runtime/sdk_error.h"

// The Dante side's socket and timer loop. Sockets and timers are registered with a handler and
// user data; handlers run only inside a pass (processOnce / processOnceLong), on the thread
// that makes the pass, which holds DanteLock. Nothing here is thread-safe except
// event_loop_wake(): the loop belongs to whoever holds DanteLock.

// Wall-clock time: seconds and microseconds since 1970, or a duration in the same form.
// `usec` is kept in 0..999999 by every function here.
struct EventTime {
    std::int64_t sec = 0;
    std::int32_t usec = 0;
};

EventTime EventTimeAdd(EventTime a, EventTime b);
// a - b; negative results are allowed (sec < 0, usec in 0..999999).
EventTime EventTimeSub(EventTime a, EventTime b);
// -1, 0 or 1.
int EventTimeCompare(EventTime a, EventTime b);
std::int64_t EventTimeToMicros(EventTime t);
EventTime EventTimeFromMicros(std::int64_t us);

struct EventLoop;
struct EventTimer;

enum class SocketReadiness : int { Read = 1, Write = 2 };

using EventSocketHandler = void (*)(EventLoop* loop, int fd, void* user);
using EventTimerHandler = void (*)(EventLoop* loop, EventTimer* timer, void* user);
// The loop's clock; the default is the system's wall clock. Tests put a fake one in.
using EventClockFn = EventTime (*)(void* user);

// At most this many sockets are registered for reading, and as many for writing.
inline constexpr std::size_t kEventLoopMaxSockets = 1024;

// ---------------------------------------------------------------------------------------------
// Loop

// What a loop still held when it was deleted: timers nobody deleted and sockets nobody removed.
struct EventLoopLeftovers {
    std::size_t timers = 0;
    std::size_t sockets = 0;  // registrations; a descriptor registered both ways counts twice
    bool any() const { return timers != 0 || sockets != 0; }
};

SdkError event_loop_new(EventLoop** out);
// Releases the loop, its wake-up descriptor and every timer and socket registration still
// attached to it (their owners should have released them; a timer outliving its loop would
// dangle, so the loop frees them, and their pointers are invalid afterwards). What was left is
// reported, so that a leak does not hide: in the result, in a warning line of the log, and in
// the running total below. Must not be called from inside a pass.
EventLoopLeftovers event_loop_delete(EventLoop* loop);
// Everything deleted loops had left over, since the program started.
EventLoopLeftovers event_loop_leftovers_total();

void event_loop_set_clock(EventLoop* loop, EventClockFn fn, void* user);
EventTime event_loop_now(EventLoop* loop);

// Wakes the pass that is waiting (or the next pass to wait) on this loop, so that it returns
// at once. Callable from any thread; used to hand DanteLock over quickly and to let other
// threads' queues be drained.
void event_loop_wake(EventLoop* loop);

// True while the loop is dispatching handlers.
bool event_loop_dispatching(const EventLoop* loop);

// ---------------------------------------------------------------------------------------------
// Sockets

// Registers `fd` for the given readiness. ALREADY when this fd is registered for that
// readiness, NOBUFS when the set is full, INVALIDPARAMETER for fd < 0 or no handler.
SdkError event_loop_add_socket(EventLoop* loop, int fd, SocketReadiness what,
                               EventSocketHandler handler, void* user);
// Removes the registration; allowed from inside any handler (the socket's own included): a
// removed socket's handler is not called again, even later in the same pass. NOTFOUND when
// the fd is not registered for that readiness.
SdkError event_loop_remove_socket(EventLoop* loop, int fd, SocketReadiness what);
std::size_t event_loop_socket_count(const EventLoop* loop, SocketReadiness what);

// ---------------------------------------------------------------------------------------------
// Timers

// Creates a disarmed timer. INVALIDPARAMETER without a loop or handler.
SdkError event_timer_new(EventLoop* loop, EventTimerHandler handler, void* user, EventTimer** out);
// Cancels and releases the timer; allowed from inside any handler, its own included.
void event_timer_delete(EventTimer* timer);
// Arms the timer once, `delay` from now (re-arming replaces any earlier deadline).
SdkError event_timer_arm(EventTimer* timer, EventTime delay);
// Arms the timer to fire every `interval` (first time `interval` from now). A recurring timer
// is re-armed before its handler runs, so the handler may cancel or re-arm it.
// INVALIDPARAMETER for an interval that is not positive.
SdkError event_timer_arm_repeating(EventTimer* timer, EventTime interval);
void event_timer_cancel(EventTimer* timer);
bool event_timer_is_armed(const EventTimer* timer);
// The deadline of an armed timer (during its own handler: the deadline it fired for).
EventTime event_timer_due(const EventTimer* timer);

// ---------------------------------------------------------------------------------------------
// Socket sets and passes

// A set of descriptors, as handed to and returned from a pass: before the pass it holds the
// sockets to wait for, after it only those that are ready (as select leaves its sets).
class SocketSet {
  public:
    // False when the set is full (kEventLoopMaxSockets + 1 entries, room for the extra socket).
    bool add(int fd);
    bool contains(int fd) const;
    void clear() { count_ = 0; }
    std::size_t count() const { return count_; }
    int at(std::size_t i) const { return fds_[i]; }
    // Keeps only the descriptors for which keep(fd) is true, in order.
    template <typename Pred>
    void filter(Pred keep) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < count_; ++i)
            if (keep(fds_[i])) fds_[n++] = fds_[i];
        count_ = n;
    }

  private:
    int fds_[kEventLoopMaxSockets + 1];  // only the first count_ are meaningful
    std::size_t count_ = 0;
};

struct SocketSets {
    SocketSet read;
    SocketSet write;
};

// The pieces of one pass, exposed for the pass functions below and for tests:
// adds the loop's sockets to `sets` and shortens `*waitUs` to the time left until the earliest
// timer (at most 60 s ahead; a due timer gives 0). INVALIDSTATE when called from inside a
// handler of this loop.
SdkError event_loop_prepare(EventLoop* loop, SocketSets* sets, std::int64_t* waitUs);
// Calls the handlers of the ready sockets in `ready` (read set first, then write set), then
// every due timer. INVALIDSTATE without doing anything when the loop is already dispatching.
SdkError event_loop_dispatch(EventLoop* loop, const SocketSets* ready);

// One pass: waits at most 100 ms (less when a timer is due sooner) for the loop's sockets and
// `extraSocket` (-1 for none) to become readable or writable, then dispatches. When `sets` is
// given, the caller's sockets in it are waited for too, and on return it holds what was ready
// (so a caller can see whether its extra socket became readable). Returns the prepare or
// dispatch error unchanged, the mapped error of a failed wait (after the line
// "Error processing sockets: <name> (<value>)" on standard output), or INTERRUPTED.
SdkError processOnce(EventLoop* loop, int extraSocket = -1, SocketSets* sets = nullptr);
// The same with a wait of up to 1 second.
SdkError processOnceLong(EventLoop* loop, int extraSocket = -1, SocketSets* sets = nullptr);
