#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The inbound rule that lets datagrams sent from UDP port 30303 reach this program.
struct FirewallRule {
    std::u16string name = u"Announce";
    std::u16string description = u"Announce";
    int direction = 1;  // inbound
    int protocol = 17;  // UDP
    std::u16string remotePorts = u"30303";
    std::u16string interfaceTypes = u"ALL";
    bool enabled = true;
    std::u16string grouping = u"Vorna Electronics Ltd.";
    std::uint32_t profiles = 0x7FFFFFFF;  // all profiles
    int action = 1;                       // allow
};

// The formatter cannot lay out an attribute on an enum.
// clang-format off
enum class [[nodiscard]] FirewallResult { Ok, AccessDenied, Failed };
// clang-format on

// A host firewall as the rule step sees it. Each call may fail; a failure ends the step.
class FirewallPolicy {
  public:
    virtual ~FirewallPolicy() = default;
    // The firewall's name as the warning box gives it.
    virtual std::u16string name() const { return u"Windows Firewall"; }
    // Whether the host has a firewall policy this program can talk to at all.
    virtual bool open() = 0;
    // Bit set of the current profiles (1 domain, 2 private, 4 public); nothing on failure.
    virtual std::optional<std::uint32_t> currentProfiles() = 0;
    // Whether the firewall is on for one profile bit; nothing on failure.
    virtual std::optional<bool> enabledFor(std::uint32_t profile) = 0;
    // Opens the rule collection; false on failure.
    virtual bool openRules() = 0;
    // The grouping of the rule of that name; nothing when there is no such rule.
    virtual std::optional<std::u16string> findRuleGrouping(std::u16string_view name) = 0;
    virtual FirewallResult addRule(const FirewallRule& rule) = 0;
};

inline constexpr std::u16string_view kFirewallWarningText =
    u"Unable to add the required Windows Firewall rule for incoming UDP traffic on port 30303.  "
    u"Some network devices may not be visible as a result.  The application should be re-run "
    u"as an Administrator so that the rule can be added.";
inline constexpr std::u16string_view kFirewallWarningCaption = u"Error adding Firewall Rule";

// The warning text naming `firewall` where the text above names Windows Firewall.
std::u16string FirewallWarningText(std::u16string_view firewall);

// Makes sure the rule exists once per run. `warn` shows the warning box (text, caption) when
// adding the rule is refused for lack of rights, naming the policy's firewall; every other
// failure ends the step quietly.
void EnsureFirewallRule(FirewallPolicy& policy,
                        const std::function<void(std::u16string_view, std::u16string_view)>& warn);

// This host's firewall: firewalld where its service runs on the system bus (desktop/
// firewalld_policy.h). Where it does not, the policy's open() fails and the step ends quietly.
std::unique_ptr<FirewallPolicy> HostFirewallPolicy();
