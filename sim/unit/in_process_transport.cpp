/*
 * Implements Transport over an InProcessLink by calling the simulated unit directly. send hands
 * bytes to the unit stamped with the link clock's time. receive polls the unit for an answer,
 * sleeping on the same clock until one is ready or the wait ends. Link flags can refuse opens,
 * break the pipe or cap the message size, and counters record every call.
 */
#include "sim/unit/in_process_transport.h"

#include <algorithm>

int InProcessTransport::open(std::uint32_t) {
    ++link_.opens;
    // Every attempt is counted, even a refused one.
    if (link_.refuseOpen || link_.broken) return 0;
    open_ = true;
    return 1;
}

int InProcessTransport::isOpen() {
    return open_ && !link_.broken ? 1 : 0;
}

int InProcessTransport::close() {
    ++link_.closes;
    open_ = false;
    return 1;
}

int InProcessTransport::send(const std::uint8_t* data, int length, std::uint32_t) {
    ++link_.sends;
    if (!isOpen() || data == nullptr || length < 0) return 0;
    if (static_cast<std::size_t>(length) > link_.largestMessage) return 0;
    const std::uint32_t now = link_.clock.tickMs();
    if (link_.dropUnreadOnSend) link_.unit.discardDue(now);
    link_.unit.receiveMessage(data, static_cast<std::size_t>(length), now);
    return 1;
}

int InProcessTransport::receive(std::uint8_t* buffer, int capacity, std::uint32_t timeout_ms) {
    ++link_.receives;
    if (!isOpen() || buffer == nullptr || capacity <= 0) return 0;
    // "Look once" still waits one short poll step, as one pass of a real event loop would.
    const std::uint32_t step = std::max<std::uint32_t>(1, link_.pollStepMs);
    // A timeout of 0 waits exactly one step; with pollStepMs 0 that step is 1 ms.
    const std::uint32_t wait = timeout_ms != 0 ? timeout_ms : step;
    const std::uint32_t start = link_.clock.tickMs();
    std::uint32_t now = start;
    for (;;) {
        const std::size_t n =
            link_.unit.takeAnswer(now, buffer, static_cast<std::size_t>(capacity));
        if (n != 0) return static_cast<int>(n);
        const std::uint32_t elapsed = TickElapsed(start, now);
        if (elapsed >= wait || !isOpen()) return 0;
        std::uint32_t sleep = std::min(wait - elapsed, step);
        // The sleep is cut short at the unit's next due answer. For example, with a wait of 100, a
        // step of 10 and an answer due in 3 ms, the sleep is 3.
        if (const auto due = link_.unit.nextDueMs(); due && TickAfter(*due, now)) {
            sleep = std::min(sleep, TickElapsed(now, *due));
        }
        link_.clock.sleepMs(sleep);
        now = link_.clock.tickMs();
    }
}

std::unique_ptr<Transport> MakeInProcessTransport(InProcessLink& link) {
    return std::make_unique<InProcessTransport>(link);
}
