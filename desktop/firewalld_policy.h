#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/dbus_calls.h"
#include "desktop/firewall.h"

// The firewall step against firewalld, the host firewall of Fedora, RHEL, openSUSE and many
// Debian desktops, through its D-Bus interface on the system bus.
//
// firewalld has no per-application rules: it has zones, and traffic from an interface or
// source goes through one of them (the default zone takes what no other zone claims). So:
//   - the firewall is "on" for us when one of the active zones, or the default zone, neither
//     accepts everything nor accepts UDP from source port 30303;
//   - our rule is source port 30303/udp in the default zone, runtime and permanent (a source
//     port carries no name, so its presence there is what marks it as ours);
//   - adding it adds what is missing of the two, and firewalld asks for authorisation through
//     polkit as its own policy says; a refusal is reported as such.
// Every query waits at most `queryWait` and all queries together at most `queryBudget`, so a
// service that errors or stays silent ends the step quietly and soon. The two additions may
// wait longer (`addWait`): the user may be answering an authorisation dialog.
struct FirewalldWaits {
    std::chrono::milliseconds queryWait{1000};
    std::chrono::milliseconds queryBudget{3000};
    std::chrono::milliseconds addWait{30000};
};

class FirewalldPolicy final : public FirewallPolicy {
  public:
    explicit FirewalldPolicy(FirewalldWaits waits = {});

    std::u16string name() const override { return u"firewalld"; }
    bool open() override;
    std::optional<std::uint32_t> currentProfiles() override;
    std::optional<bool> enabledFor(std::uint32_t profile) override;
    bool openRules() override;
    std::optional<std::u16string> findRuleGrouping(std::u16string_view name) override;
    FirewallResult addRule(const FirewallRule& rule) override;

  private:
    DBusCallResult query(const std::string& path, const std::string& interface,
                         const std::string& method, const std::vector<DBusArg>& args);
    std::optional<bool> zoneAccepts(const std::string& zone);
    std::optional<bool> runtimeHasPort();
    std::optional<bool> permanentHasPort();

    FirewalldWaits waits_;
    std::chrono::steady_clock::time_point queryEnd_{};
    std::unique_ptr<SystemBus> bus_;
    std::string defaultZone_;
    std::vector<std::string> zones_;  // the active zones and the default zone, once each
    std::string permanentZonePath_;
};

// Whether a D-Bus error from firewalld (or the bus, or polkit) means "not allowed" rather than
// a failure of some other kind.
bool FirewalldRefused(const DBusCallResult& result);
