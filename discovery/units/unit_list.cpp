/*
 * Keeps a window's list of units: records of the build's model only, one per name compared
 * case-insensitively.
 */
#include "discovery/units/unit_list.h"

#include <cwctype>

namespace {

// Returns true only when both strings end together; a shorter name meets its terminator against a
// character and fails.
bool SameName(const char16_t* a, const char16_t* b) {
    for (;; ++a, ++b) {
        if (std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b)))
            return false;
        if (*a == 0) return true;
    }
}

}  // namespace

bool is_build_model(const UnitRecord& record) {
    return record.manufacturer == kBuildManufacturerId && record.model == kBuildModelId;
}

bool UnitList::accept(std::unique_ptr<UnitRecord> record) {
    if (!record || !is_build_model(*record)) return false;
    for (const auto& listed : units_)
        if (SameName(listed->name, record->name)) return false;
    units_.push_back(std::move(record));
    return true;
}
