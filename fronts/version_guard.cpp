/*
 * Turns a release's version text into one 32-bit number, with major in the high 16 bits and minor
 * in the low. It compares a unit's reported application version against that number and applies
 * the flags that hold back a unit already at the same or a newer version. ReleaseVersionText picks
 * the text, ParseReleaseVersion and CompareWithRelease turn it into an order, and GuardAllows and
 * GuardReason act on that order.
 */
#include "fronts/version_guard.h"

#include "common/text_conversion.h"
#include "package/properties_container.h"

namespace {

// One decimal part of 1 to 5 digits, at most 65535; moves `text` past it.
bool TakePart(std::string_view& text, std::uint32_t* part) {
    std::size_t digits = 0;
    std::uint32_t value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        value = value * 10 + static_cast<std::uint32_t>(text[digits] - '0');
        // The count is checked as each digit is taken, so a sixth digit is refused, and value
        // stays below 10^6 with no overflow. "70000" has five digits but fails the 65535 test
        // below.
        if (++digits > 5) return false;
    }
    if (digits == 0 || value > 0xFFFF) return false;
    text.remove_prefix(digits);
    *part = value;
    return true;
}

}  // namespace

std::string ReleaseVersionText(const PropertiesContainer& unit) {
    for (const char16_t* key : {u"core-fw-version", u"build-version"}) {
        const char16_t* value = unit.GetValue(key);
        if (value && *value && std::u16string_view(value) != u"-not-present-") return ToUtf8(value);
    }
    return {};
}

bool ParseReleaseVersion(std::string_view text, std::uint32_t* version) {
    // At most one leading V or v is dropped. "V1.2" gives major 1 and minor 2, so 0x00010002,
    // while "1.2.3" fails because text is not empty after the minor part.
    if (!text.empty() && (text.front() == 'V' || text.front() == 'v')) text.remove_prefix(1);
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    if (!TakePart(text, &major) || text.empty() || text.front() != '.') return false;
    text.remove_prefix(1);
    if (!TakePart(text, &minor) || !text.empty()) return false;
    *version = major << 16 | minor;
    return true;
}

VersionOrder CompareWithRelease(bool answered, std::uint32_t unitApplication,
                                std::string_view releaseVersion) {
    if (!answered) return VersionOrder::Unknown;
    // A unit with no application is Older even when the release text cannot be parsed, so the
    // guard always lets it through.
    if (unitApplication == 0 || unitApplication == kNoApplicationVersion)
        return VersionOrder::Older;
    std::uint32_t release = 0;
    if (!ParseReleaseVersion(releaseVersion, &release)) return VersionOrder::Unknown;
    // Major in the high half: the plain numbers order as the pairs do.
    if (unitApplication < release) return VersionOrder::Older;
    return unitApplication == release ? VersionOrder::Same : VersionOrder::Newer;
}

const char* VersionOrderName(VersionOrder order) {
    switch (order) {
        case VersionOrder::Older:
            return "older";
        case VersionOrder::Same:
            return "same";
        case VersionOrder::Newer:
            return "newer";
        case VersionOrder::Unknown:
            return "unknown";
    }
    return "unknown";
}

bool GuardAllows(VersionOrder order, const GuardFlags& flags) {
    switch (order) {
        case VersionOrder::Same:
            return flags.includeSame;
        case VersionOrder::Newer:
            return flags.forceOlder;
        case VersionOrder::Older:
        case VersionOrder::Unknown:
            // Older and Unknown pass with any flags: nothing known holds the update back.
            return true;
    }
    return true;
}

std::string GuardReason(VersionOrder order, const GuardFlags& flags, const std::string& unitText,
                        const std::string& releaseText) {
    if (GuardAllows(order, flags)) return {};
    if (order == VersionOrder::Same)
        return "the unit already runs " + unitText + ", the release's version " + releaseText +
               "; pass --include-same to update it again";
    return "the unit runs " + unitText + ", newer than the release's " + releaseText +
           "; pass --force-older to downgrade it";
}
