#pragma once

#include <memory>
#include <string>

#include "bootloader/session/transport.h"

// Who answers under a device name: the model name of its ReadBootInfo answer, and whether it
// is a unit this build may program (the check the update makes before it erases anything). A
// plan of updates reads it when it queries the units, and each planned update reads it again
// before its first step, so that a unit of another model that answers under a planned name by
// then is left alone: neither restarted into its bootloader nor erased.
struct UnitIdentity {
    bool answered = false;   // a ReadBootInfo answer long enough to hold a version came
    std::string model;       // the model name it gave, as the unit sent it (may be empty)
    bool thisModel = false;  // this build's model with a bootloader it knows
};

// One ReadBootInfo exchange through `transport` (opened and closed here), in the query's
// budget: five transmissions 500 ms apart.
UnitIdentity ReadUnitIdentity(std::unique_ptr<Transport> transport);

// The model name of a ReadBootInfo answer (command, version, one byte, name, CRC), read as the
// update's identity check reads it: up to the CRC or the first zero byte.
std::string ModelNameOf(const std::uint8_t* answer, std::size_t length);
