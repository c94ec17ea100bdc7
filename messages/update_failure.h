#pragma once

#include <cstdint>

// What UM_UPDATE_FAILED carries: the step of the update that failed in wParam and how it
// failed in lParam, so that every front can say more than "could not complete". A report with
// both at 0 names no step (an older worker, or a test's bare report).
enum class UpdateStep : std::uintptr_t {
    Unnamed = 0,
    NotInBootloader = 1,  // ReadBootInfo said version 0: the unit runs its application
    NoImageData = 2,      // the build's image holds no data records
    BlockTooLarge = 3,    // a packed block does not fit the route (lParam: its number, from 1)
    Erase = 4,
    ProgramStart = 5,
    Records = 6,  // a ProgramRecords block (lParam: how)
    ProgramEnd = 7,
    FactoryDefaults = 8,
};

// lParam of the unit steps (Erase to FactoryDefaults).
enum class StepFailure : std::intptr_t {
    Unknown = 0,
    Refused = 1,     // the unit answered without accepting
    Unanswered = 2,  // no answer within the step's budget
};
