#pragma once

#include <memory>
#include <vector>

#include "discovery/units/unit_record.h"

// The units a window lists: records of the build's model only, one per device name (names
// compared without case in the user's locale; the first record for a name stays). Nothing is
// removed while the list lives.
class UnitList {
  public:
    // Takes the record; true when it was appended, false when it was dropped (and freed).
    bool accept(std::unique_ptr<UnitRecord> record);
    const std::vector<std::unique_ptr<UnitRecord>>& units() const { return units_; }
    std::size_t size() const { return units_.size(); }

  private:
    std::vector<std::unique_ptr<UnitRecord>> units_;
};
