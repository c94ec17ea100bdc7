// The firewall step against a real firewalld on the private system bus of
// scripts/dnssd-harness.sh, and against stand-ins on that bus that answer with errors or not at
// all. Each case runs in namespaces of its own, so every firewalld starts from its defaults.
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "desktop/firewalld_policy.h"

namespace {

using namespace std::chrono_literals;

#define REQUIRE_HARNESS()                                                                  \
    do {                                                                                   \
        if (const char* reason = std::getenv("REFLASHER_HARNESS_SKIP"))                    \
            GTEST_SKIP() << "no private system bus: " << reason;                           \
        if (std::getenv("REFLASHER_HARNESS") == nullptr)                                   \
            GTEST_SKIP() << "runs only inside scripts/dnssd-harness.sh, which gives it a " \
                            "private system bus";                                          \
    } while (0)

// Output and exit status of a shell command.
std::pair<int, std::string> RunShell(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {-1, out};
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Starts firewalld in the harness; skips the case with the reason where it cannot run.
#define START_FIREWALLD()                                                            \
    do {                                                                             \
        REQUIRE_HARNESS();                                                           \
        auto [code, out] =                                                           \
            RunShell(std::string("bash ") + REFLASHER_FIREWALLD_HARNESS + " start"); \
        if (code == 98) GTEST_SKIP() << out;                                         \
        ASSERT_EQ(code, 0) << out;                                                   \
    } while (0)

bool FirewallCmd(const std::string& args) {
    return RunShell("firewall-cmd " + args).first == 0;
}

struct Warnings {
    std::vector<std::u16string> texts;
    auto sink() {
        return [this](std::u16string_view text, std::u16string_view) { texts.emplace_back(text); };
    }
};

// The host's policy (or the one given), with every addition counted.
class CountingPolicy final : public FirewallPolicy {
  public:
    explicit CountingPolicy(std::unique_ptr<FirewallPolicy> real = HostFirewallPolicy())
        : owned_(std::move(real)), real_(*owned_) {}
    int additions = 0;
    std::u16string name() const override { return real_.name(); }
    bool open() override { return real_.open(); }
    std::optional<std::uint32_t> currentProfiles() override { return real_.currentProfiles(); }
    std::optional<bool> enabledFor(std::uint32_t bit) override { return real_.enabledFor(bit); }
    bool openRules() override { return real_.openRules(); }
    std::optional<std::u16string> findRuleGrouping(std::u16string_view name) override {
        return real_.findRuleGrouping(name);
    }
    FirewallResult addRule(const FirewallRule& rule) override {
        ++additions;
        return real_.addRule(rule);
    }

  private:
    std::unique_ptr<FirewallPolicy> owned_;
    FirewallPolicy& real_;
};

const char* kRuntimePort = "--zone=public --query-source-port=30303/udp";
const char* kPermanentPort = "--permanent --zone=public --query-source-port=30303/udp";

TEST(Firewalld, AddsTheSourcePortToTheDefaultZoneRuntimeAndPermanentOnce) {
    START_FIREWALLD();
    ASSERT_FALSE(FirewallCmd(kRuntimePort));
    ASSERT_FALSE(FirewallCmd(kPermanentPort));

    CountingPolicy policy;
    Warnings warnings;
    EnsureFirewallRule(policy, warnings.sink());
    EXPECT_EQ(policy.additions, 1);
    EXPECT_TRUE(FirewallCmd(kRuntimePort));
    EXPECT_TRUE(FirewallCmd(kPermanentPort));
    EXPECT_TRUE(warnings.texts.empty());

    // A second start of the program finds its rule and adds nothing.
    CountingPolicy again;
    EnsureFirewallRule(again, warnings.sink());
    EXPECT_EQ(again.additions, 0);
    EXPECT_TRUE(warnings.texts.empty());
}

// What is there before the step, whether the step adds anything, and where the port is after
// it (runtime, permanent). Zones that already accept the port need nothing: a runtime-only port
// is left as it is (should firewalld reload without it, the next start adds it).
struct HostState {
    const char* what;
    std::vector<std::string> setup;  // firewall-cmd arguments
    bool adds;
    bool runtimeAfter;
    bool permanentAfter;
};

class FirewalldState : public testing::TestWithParam<HostState> {};

TEST_P(FirewalldState, AddsWhatIsMissingAndNothingElse) {
    START_FIREWALLD();
    for (const std::string& args : GetParam().setup) ASSERT_TRUE(FirewallCmd(args)) << args;
    CountingPolicy policy;
    Warnings warnings;
    EnsureFirewallRule(policy, warnings.sink());
    EXPECT_EQ(policy.additions, GetParam().adds ? 1 : 0);
    EXPECT_EQ(FirewallCmd(kRuntimePort), GetParam().runtimeAfter);
    EXPECT_EQ(FirewallCmd(kPermanentPort), GetParam().permanentAfter);
    EXPECT_TRUE(warnings.texts.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, FirewalldState,
    testing::Values(
        HostState{"trusting default zone", {"--set-default-zone=trusted"}, false, false, false},
        HostState{"port only in runtime",
                  {"--zone=public --add-source-port=30303/udp"},
                  false,
                  true,
                  false},
        HostState{"port only permanent",
                  {"--permanent --zone=public --add-source-port=30303/udp"},
                  true,
                  true,
                  true},
        // Another zone, active through a source address, that does not accept the port: the
        // step adds our rule to the default zone.
        HostState{
            "another active zone without it",
            {"--zone=public --add-source-port=30303/udp", "--zone=work --add-source=192.0.2.0/24"},
            true,
            true,
            true},
        // The same with our rule already in place: it is ours, nothing more is added.
        HostState{"another active zone and our rule",
                  {"--zone=public --add-source-port=30303/udp",
                   "--permanent --zone=public --add-source-port=30303/udp",
                   "--zone=work --add-source=192.0.2.0/24"},
                  false,
                  true,
                  true}),
    [](const testing::TestParamInfo<HostState>& row) {
        std::string name;
        for (const char* c = row.param.what; *c != 0; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

// In lockdown mode firewalld refuses changes from any program not on its list, as it refuses
// them to a user without the rights: a real refusal from firewalld itself.
TEST(Firewalld, RefusalWarnsNamingFirewalldAndAddsNothing) {
    START_FIREWALLD();
    ASSERT_TRUE(FirewallCmd("--lockdown-on"));
    CountingPolicy policy;
    Warnings warnings;
    EnsureFirewallRule(policy, warnings.sink());
    EXPECT_EQ(policy.additions, 1);
    ASSERT_EQ(warnings.texts.size(), 1u);
    EXPECT_EQ(warnings.texts[0],
              u"Unable to add the required firewalld rule for incoming UDP traffic on port 30303.  "
              u"Some network devices may not be visible as a result.  The application should be "
              u"re-run as an Administrator so that the rule can be added.");
    EXPECT_FALSE(FirewallCmd(kRuntimePort));
    EXPECT_FALSE(FirewallCmd(kPermanentPort));
}

// Owns firewalld's name on the bus: silent (never reads a call) or erroring (answers the
// default zone, then an error to every other call).
class StandIn {
  public:
    explicit StandIn(bool answers) {
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
        dbus_error_free(&error);
        if (connection_ == nullptr) return;
        dbus_connection_set_exit_on_disconnect(connection_, FALSE);
        owned_ = dbus_bus_request_name(connection_, "org.fedoraproject.FirewallD1",
                                       DBUS_NAME_FLAG_DO_NOT_QUEUE,
                                       nullptr) == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
        if (owned_ && answers) thread_ = std::thread([this] { serve(); });
    }
    ~StandIn() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (connection_ != nullptr) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
    }
    bool owned() const { return owned_; }
    std::atomic<int> calls{0};

  private:
    void serve() {
        while (!stop_ && dbus_connection_read_write(connection_, 20)) {
            while (DBusMessage* call = dbus_connection_pop_message(connection_)) {
                if (dbus_message_get_type(call) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
                    ++calls;
                    DBusMessage* reply;
                    if (dbus_message_is_method_call(call, "org.fedoraproject.FirewallD1",
                                                    "getDefaultZone")) {
                        reply = dbus_message_new_method_return(call);
                        const char* zone = "public";
                        dbus_message_append_args(reply, DBUS_TYPE_STRING, &zone, DBUS_TYPE_INVALID);
                    } else {
                        reply = dbus_message_new_error(
                            call, "org.fedoraproject.FirewallD1.Exception", "INVALID_ZONE: broken");
                    }
                    dbus_connection_send(connection_, reply, nullptr);
                    dbus_message_unref(reply);
                }
                dbus_message_unref(call);
            }
        }
    }
    DBusConnection* connection_ = nullptr;
    bool owned_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(FirewalldService, SilentErroringOrAbsentServiceEndsTheStepQuicklyAndQuietly) {
    REQUIRE_HARNESS();
    const FirewalldWaits waits{200ms, 600ms, 1000ms};
    for (int kind : {0, 1, 2}) {  // absent, silent, erroring
        SCOPED_TRACE(kind);
        std::unique_ptr<StandIn> standIn;
        if (kind > 0) {
            standIn = std::make_unique<StandIn>(kind == 2);
            ASSERT_TRUE(standIn->owned());
        }
        CountingPolicy policy(std::make_unique<FirewalldPolicy>(waits));
        Warnings warnings;
        const auto start = std::chrono::steady_clock::now();
        EnsureFirewallRule(policy, warnings.sink());
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(warnings.texts.empty());
        EXPECT_EQ(policy.additions, 0);
        EXPECT_LT(took, 2s);
        if (kind == 2) {
            EXPECT_GE(standIn->calls.load(), 2);  // it answered, then erred
        }
    }
}

}  // namespace
