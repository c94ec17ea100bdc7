#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class PropertiesContainer;

// How a unit's application version stands against the release this build carries, and what an
// update does about it. Defined once here for every front.
//
// Versions are compared as (major, minor) pairs, the unit's as it reports it (major in the high
// 16 bits, minor in the low 16) and the release's parsed from its text ("V1.2", "v1.2" or
// "1.2"). The release's version is its core firmware version (the application the image holds),
// or its build version when the release names no core firmware version.
//
//   Older    the unit's application is older than the release's, or the unit has none (a unit
//            in its bootloader reporting 0 or 0xFFFFFFFF, shown as "Not found"): update it
//   Same     the unit runs the release's version: updated again only when asked to
//   Newer    the unit runs a later version: never downgraded unless asked to
//   Unknown  the unit did not answer, or the release's version cannot be read: nothing is
//            known to hold the update back; the update itself checks the unit
enum class VersionOrder { Older, Same, Newer, Unknown };

// The release's version text from its UNIT properties: `core-fw-version`, else `build-version`
// (a value of "-not-present-" counts as absent); empty when neither is there.
std::string ReleaseVersionText(const PropertiesContainer& unit);

// 0 and 0xFFFFFFFF: the unit has no application.
inline constexpr std::uint32_t kNoApplicationVersion = 0xFFFFFFFFu;

// "V1.2" -> 0x00010002. False for anything else (empty, a missing part, a part over 65535,
// other characters, a third part).
bool ParseReleaseVersion(std::string_view text, std::uint32_t* version);

// The unit's application version (only meaningful when `answered`) against the release's
// version text.
VersionOrder CompareWithRelease(bool answered, std::uint32_t unitApplication,
                                std::string_view releaseVersion);

// "older", "same", "newer", "unknown".
const char* VersionOrderName(VersionOrder order);

struct GuardFlags {
    bool includeSame = false;  // update a unit already at the release's version
    bool forceOlder = false;   // downgrade a unit that runs a later version
};

// True when an update goes ahead for a unit in that order.
bool GuardAllows(VersionOrder order, const GuardFlags& flags);

// Why the guard holds a unit back, naming the flag that lets it through: "the unit runs 1.3,
// newer than the release's V1.2; pass --force-older to downgrade it". Empty when it does not.
std::string GuardReason(VersionOrder order, const GuardFlags& flags, const std::string& unitText,
                        const std::string& releaseText);
