#include "desktop/firewall.h"

std::u16string FirewallWarningText(std::u16string_view firewall) {
    constexpr std::u16string_view kNamed = u"Windows Firewall";
    std::u16string text(kFirewallWarningText);
    const std::size_t at = text.find(kNamed);
    if (at != std::u16string::npos) text.replace(at, kNamed.size(), firewall);
    return text;
}

void EnsureFirewallRule(FirewallPolicy& policy,
                        const std::function<void(std::u16string_view, std::u16string_view)>& warn) {
    if (!policy.open()) return;
    std::optional<std::uint32_t> profiles = policy.currentProfiles();
    if (!profiles) return;

    bool enabled = false;
    for (std::uint32_t bit : {1u, 2u, 4u}) {
        if ((*profiles & bit) == 0) continue;
        if (std::optional<bool> on = policy.enabledFor(bit); on && *on) enabled = true;
    }
    if (!enabled) return;  // no firewall in the way: no rule is needed

    if (!policy.openRules()) return;
    const FirewallRule rule;
    // The grouping marks our own rule: a rule of the same name from someone else does not count.
    std::optional<std::u16string> grouping = policy.findRuleGrouping(rule.name);
    if (grouping && *grouping == rule.grouping) return;

    if (policy.addRule(rule) == FirewallResult::AccessDenied && warn) {
        warn(FirewallWarningText(policy.name()), kFirewallWarningCaption);
    }
}
