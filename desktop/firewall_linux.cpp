#include "desktop/firewall.h"

namespace {

class NoHostFirewall final : public FirewallPolicy {
  public:
    bool open() override { return false; }
    std::optional<std::uint32_t> currentProfiles() override { return std::nullopt; }
    std::optional<bool> enabledFor(std::uint32_t) override { return std::nullopt; }
    bool openRules() override { return false; }
    std::optional<std::u16string> findRuleGrouping(std::u16string_view) override {
        return std::nullopt;
    }
    FirewallResult addRule(const FirewallRule&) override { return FirewallResult::Failed; }
};

}  // namespace

std::unique_ptr<FirewallPolicy> HostFirewallPolicy() {
    return std::make_unique<NoHostFirewall>();
}
