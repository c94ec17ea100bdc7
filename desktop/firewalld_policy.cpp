/*
 * Carries out the firewall rule step against firewalld over the system bus. open starts a shared
 * time budget, connects, checks that the service has an owner and reads the default zone.
 * currentProfiles gathers the active zones plus the default zone, and enabledFor asks each zone
 * whether it already lets the port through. openRules finds the permanent settings object of the
 * default zone, and findRuleGrouping and addRule inspect and fill in the runtime and permanent
 * source-port entries. Each method relies on state stored by the one before it, so they must run
 * in the step's order, and every query stops being sent once the budget is spent.
 */
#include "desktop/firewalld_policy.h"

#include <algorithm>

#include "common/text_conversion.h"

namespace {

const std::string kService = "org.fedoraproject.FirewallD1";
const std::string kPath = "/org/fedoraproject/FirewallD1";
const std::string kZoneInterface = "org.fedoraproject.FirewallD1.zone";
const std::string kConfigPath = "/org/fedoraproject/FirewallD1/config";
const std::string kConfigInterface = "org.fedoraproject.FirewallD1.config";
const std::string kConfigZoneInterface = "org.fedoraproject.FirewallD1.config.zone";

// The one "profile" firewalld has for this step: the zones traffic goes through now.
constexpr std::uint32_t kActiveZones = 1;

// Port and protocol travel as separate strings in the firewalld calls; addRule checks the rule's
// own fields against these.
const std::string kPort = "30303";
const std::string kProtocol = "udp";

// True for an empty prefix, and false when text is shorter than the prefix.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// firewalld reports an addition that is already there as an error; for us it is done.
bool AlreadyThere(const DBusCallResult& result) {
    return StartsWith(result.errorMessage, "ALREADY_ENABLED");
}

}  // namespace

// Matches the error name exactly against a fixed list, then falls back to the message prefix. An
// empty result, such as one from a spent budget, has neither and counts as an ordinary failure.
bool FirewalldRefused(const DBusCallResult& result) {
    static const char* const kRefusals[] = {
        "org.fedoraproject.FirewallD1.NotAuthorizedException",
        "org.freedesktop.DBus.Error.AccessDenied",
        "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired",
        "org.freedesktop.PolicyKit1.Error.NotAuthorized",
    };
    for (const char* name : kRefusals)
        if (result.errorName == name) return true;
    // Lockdown mode refuses callers that are not on its list with a plain firewalld error.
    return StartsWith(result.errorMessage, "ACCESS_DENIED");
}

FirewalldPolicy::FirewalldPolicy(FirewalldWaits waits) : waits_(waits) {}

// Bounds each call by both the per-query wait and what remains of the budget set in open: with
// queryBudget 3000 and 2400 ms already used, the call waits at most 600 ms. With no bus or a spent
// budget it returns an empty result, and every caller treats that as a failure because replied is
// false.
DBusCallResult FirewalldPolicy::query(const std::string& path, const std::string& interface,
                                      const std::string& method, const std::vector<DBusArg>& args) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        queryEnd_ - std::chrono::steady_clock::now());
    if (bus_ == nullptr || left.count() <= 0) return {};
    return bus_->call(kService, path, interface, method, args, std::min(left, waits_.queryWait));
}

bool FirewalldPolicy::open() {
    // The budget starts before connecting, so a slow connection leaves less time for the queries
    // that follow.
    queryEnd_ = std::chrono::steady_clock::now() + waits_.queryBudget;
    bus_ = SystemBus::Connect();
    if (bus_ == nullptr) return false;
    // Only a firewalld that runs counts: asking the bus first (and never auto-starting) leaves
    // a firewalld that is installed but stopped alone.
    std::optional<bool> running = bus_->hasOwner(kService, waits_.queryWait);
    // An unanswered ownership query and a name with no owner both end the step in the same way.
    if (!running || !*running) return false;
    // The service name also serves as the interface of the runtime main object here.
    DBusCallResult zone = query(kPath, kService, "getDefaultZone", {});
    // The default zone must come back as exactly one non-empty string; every later call uses it.
    if (!zone.replied || zone.strings.size() != 1 || zone.strings[0].empty()) return false;
    defaultZone_ = zone.strings[0];
    return true;
}

std::optional<std::uint32_t> FirewalldPolicy::currentProfiles() {
    DBusCallResult active = query(kPath, kZoneInterface, "getActiveZones", {});
    if (!active.replied) return std::nullopt;
    // Zone names are the keys of the reply's dictionary. With active zones work and public and
    // default public, zones_ stays work, public; with default home it becomes work, public, home.
    zones_ = active.strings;
    if (std::find(zones_.begin(), zones_.end(), defaultZone_) == zones_.end())
        zones_.push_back(defaultZone_);
    // The single bit makes the generic step call enabledFor once, with kActiveZones.
    return kActiveZones;
}

// A zone whose target is ACCEPT lets everything in, so the port query is skipped; otherwise the
// zone's runtime source-port entry decides.
std::optional<bool> FirewalldPolicy::zoneAccepts(const std::string& zone) {
    DBusCallResult settings =
        query(kPath, kZoneInterface, "getZoneSettings2", {DBusArg::Str(zone)});
    if (!settings.replied) return std::nullopt;
    for (const auto& [key, value] : settings.stringEntries)
        if (key == "target" && value == "ACCEPT") return true;
    DBusCallResult port = query(kPath, kZoneInterface, "querySourcePort",
                                {DBusArg::Str(zone), DBusArg::Str(kPort), DBusArg::Str(kProtocol)});
    // A reply without a boolean is treated like no reply.
    if (!port.replied || !port.boolean) return std::nullopt;
    return *port.boolean;
}

// Any other profile bit gives nothing. The firewall counts as on as soon as one zone does not let
// the port through, and a failed zone query ends the check with nothing. It gives false only when
// every zone accepts, which includes an empty zones_.
std::optional<bool> FirewalldPolicy::enabledFor(std::uint32_t profile) {
    if (profile != kActiveZones) return std::nullopt;
    for (const std::string& zone : zones_) {
        std::optional<bool> accepts = zoneAccepts(zone);
        if (!accepts) return std::nullopt;
        if (!*accepts) return true;
    }
    return false;
}

// Turns the default zone's name into the object path of its permanent settings; a reply with zero
// strings or several fails.
bool FirewalldPolicy::openRules() {
    DBusCallResult path =
        query(kConfigPath, kConfigInterface, "getZoneByName", {DBusArg::Str(defaultZone_)});
    if (!path.replied || path.strings.size() != 1) return false;
    permanentZonePath_ = path.strings[0];
    return true;
}

std::optional<bool> FirewalldPolicy::runtimeHasPort() {
    DBusCallResult port =
        query(kPath, kZoneInterface, "querySourcePort",
              {DBusArg::Str(defaultZone_), DBusArg::Str(kPort), DBusArg::Str(kProtocol)});
    if (!port.replied || !port.boolean) return std::nullopt;
    return *port.boolean;
}

// The permanent check goes to the zone's settings object found by openRules, so it passes only
// port and protocol.
std::optional<bool> FirewalldPolicy::permanentHasPort() {
    DBusCallResult port = query(permanentZonePath_, kConfigZoneInterface, "querySourcePort",
                                {DBusArg::Str(kPort), DBusArg::Str(kProtocol)});
    if (!port.replied || !port.boolean) return std::nullopt;
    return *port.boolean;
}

// The name is ignored because a source port carries none. Both checks run even if the first fails,
// and only presence in both gives the expected grouping, which makes the step skip addRule.
std::optional<std::u16string> FirewalldPolicy::findRuleGrouping(std::u16string_view) {
    std::optional<bool> runtime = runtimeHasPort();
    std::optional<bool> permanent = permanentHasPort();
    // Present in both: it is ours (or equal to ours), and the step has nothing to add.
    if (runtime && permanent && *runtime && *permanent) return FirewallRule{}.grouping;
    return std::nullopt;
}

FirewallResult FirewalldPolicy::addRule(const FirewallRule& rule) {
    // Only a UDP rule for this port can be expressed here; any other rule fails without a call.
    if (bus_ == nullptr || rule.protocol != 17 || ToUtf8(rule.remotePorts) != kPort)
        return FirewallResult::Failed;
    // Both states are read again so that only the missing halves are added; if either cannot be
    // read, nothing is added.
    const std::optional<bool> runtime = runtimeHasPort();
    const std::optional<bool> permanent = permanentHasPort();
    if (!runtime || !permanent) return FirewallResult::Failed;

    // Additions call the bus directly with addWait and may prompt, so they fall outside the query
    // budget; an ALREADY_ENABLED error counts as success.
    auto add = [this](const std::string& path, const std::string& interface,
                      std::vector<DBusArg> args) {
        DBusCallResult result = bus_->call(kService, path, interface, "addSourcePort", args,
                                           waits_.addWait, /*interactive=*/true);
        if (result.replied || AlreadyThere(result)) return FirewallResult::Ok;
        return FirewalldRefused(result) ? FirewallResult::AccessDenied : FirewallResult::Failed;
    };
    // The runtime entry goes first; if it fails, the permanent one is not tried and the failure,
    // AccessDenied or Failed, is returned as it is.
    if (!*runtime) {
        // No expiry: the runtime rule lasts until firewalld reloads, when the permanent one
        // takes over.
        FirewallResult result = add(kPath, kZoneInterface,
                                    {DBusArg::Str(defaultZone_), DBusArg::Str(kPort),
                                     DBusArg::Str(kProtocol), DBusArg::Int(0)});
        if (result != FirewallResult::Ok) return result;
    }
    // With the runtime entry present but the permanent one missing, only this call runs.
    if (!*permanent)
        return add(permanentZonePath_, kConfigZoneInterface,
                   {DBusArg::Str(kPort), DBusArg::Str(kProtocol)});
    return FirewallResult::Ok;
}
