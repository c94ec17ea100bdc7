#pragma once

#include <gtest/gtest.h>

#include "dante/runtime/event_loop.h"

// Notes what deleted event loops had left over so far; Check() fails the test when a loop
// deleted since then still held timers or sockets (someone forgot to release them).
class LoopLeakCheck {
  public:
    LoopLeakCheck() : before_(event_loop_leftovers_total()) {}
    void Check() const {
        const EventLoopLeftovers now = event_loop_leftovers_total();
        EXPECT_EQ(now.timers, before_.timers) << "timers left in a deleted event loop";
        EXPECT_EQ(now.sockets, before_.sockets) << "sockets left in a deleted event loop";
    }

  private:
    EventLoopLeftovers before_;
};
