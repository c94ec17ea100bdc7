#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "bootloader/session/transport.h"
#include "platform/clock.h"
#include "sim/unit/simulated_unit.h"

// The updater's end and the unit's end of a pipe without sockets. The test owns the link (and
// the unit and clock it refers to); each session gets its own InProcessTransport on the link.
struct InProcessLink {
    InProcessLink(SimulatedUnit& u, Clock& c) : unit(u), clock(c) {}

    SimulatedUnit& unit;
    Clock& clock;
    // A receive that finds nothing waits this long (or until the next answer is due, if
    // sooner) through the clock: with a fake clock a retransmission loop moves on without
    // spinning, with the real clock it sleeps instead of burning a core.
    std::atomic<std::uint32_t> pollStepMs{1};
    // Like the ConMon transport, a send drops an answer that arrived before it and was not read.
    std::atomic<bool> dropUnreadOnSend{true};
    std::atomic<bool> refuseOpen{false};
    // The largest message the link carries, as a route to a unit limits it (the ConMon
    // route's by default); a longer send is refused.
    std::atomic<std::size_t> largestMessage{1436};
    // The pipe breaks: isOpen turns 0 for every transport on the link.
    std::atomic<bool> broken{false};

    std::atomic<std::uint32_t> opens{0};
    std::atomic<std::uint32_t> closes{0};
    std::atomic<std::uint32_t> sends{0};
    std::atomic<std::uint32_t> receives{0};
};

class InProcessTransport final : public Transport {
  public:
    explicit InProcessTransport(InProcessLink& link) : link_(link) {}

    int open(std::uint32_t timeout_ms) override;
    int isOpen() override;
    int close() override;
    int send(const std::uint8_t* data, int length, std::uint32_t timeout_ms) override;
    int receive(std::uint8_t* buffer, int capacity, std::uint32_t timeout_ms) override;
    std::u16string kindName() override { return u"IN-PROCESS"; }
    std::size_t largestMessage() override { return link_.largestMessage; }

  private:
    InProcessLink& link_;
    bool open_ = false;
};

// A transport for a session under test, on `link`.
std::unique_ptr<Transport> MakeInProcessTransport(InProcessLink& link);
