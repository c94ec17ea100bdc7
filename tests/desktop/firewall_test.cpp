// The firewall step against a scripted policy that records every call.
#include "desktop/firewall.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Scripted FirewallPolicy. Each override logs its name to calls and returns its configured field,
// so tests can check both the outcome and how far the step got. profiles and the two masks are bit
// sets with one bit per profile.
struct FakePolicy : FirewallPolicy {
    bool opens = true;
    std::optional<std::uint32_t> profiles = 2;
    std::uint32_t enabledProfiles = 2;  // bits for which the firewall is on
    std::uint32_t failingQueries = 0;   // bits whose query fails
    bool rulesOpen = true;
    std::optional<std::u16string> existingGrouping;  // rule "Announce" present with this grouping
    FirewallResult addResult = FirewallResult::Ok;

    std::vector<std::string> calls;
    std::vector<FirewallRule> added;

    bool open() override {
        calls.push_back("open");
        return opens;
    }
    std::optional<std::uint32_t> currentProfiles() override {
        calls.push_back("profiles");
        return profiles;
    }
    // A bit in failingQueries makes the query return nullopt; otherwise the answer is whether that
    // bit is set in enabledProfiles. The logged name carries the bit, such as "enabled4".
    std::optional<bool> enabledFor(std::uint32_t bit) override {
        calls.push_back("enabled" + std::to_string(bit));
        if (failingQueries & bit) return std::nullopt;
        return (enabledProfiles & bit) != 0;
    }
    bool openRules() override {
        calls.push_back("rules");
        return rulesOpen;
    }
    std::optional<std::u16string> findRuleGrouping(std::u16string_view name) override {
        calls.push_back("find");
        // The step must look up the rule by exactly this name.
        EXPECT_EQ(name, u"Announce");
        return existingGrouping;
    }
    FirewallResult addRule(const FirewallRule& rule) override {
        calls.push_back("add");
        added.push_back(rule);
        return addResult;
    }
};

// Collects each warning as a text and caption pair. The sink captures this, so the Warnings object
// must outlive any call that uses it.
struct Warnings {
    std::vector<std::pair<std::u16string, std::u16string>> shown;
    auto sink() {
        return [this](std::u16string_view text, std::u16string_view caption) {
            shown.emplace_back(text, caption);
        };
    }
};

// With the defaults the firewall is on for current profile 2, no rule exists and adding succeeds,
// so exactly one rule is added and nothing is shown.
TEST(FirewallRuleStep, AddsTheRuleWithEveryPropertyWhenTheFirewallIsOn) {
    FakePolicy policy;
    Warnings warnings;
    EnsureFirewallRule(policy, warnings.sink());
    ASSERT_EQ(policy.added.size(), 1u);
    const FirewallRule& rule = policy.added[0];
    EXPECT_EQ(rule.name, u"Announce");
    EXPECT_EQ(rule.description, u"Announce");
    EXPECT_EQ(rule.direction, 1);
    EXPECT_EQ(rule.protocol, 17);
    EXPECT_EQ(rule.remotePorts, u"30303");
    EXPECT_EQ(rule.interfaceTypes, u"ALL");
    EXPECT_TRUE(rule.enabled);
    EXPECT_EQ(rule.grouping, u"Vorna Electronics Ltd.");
    EXPECT_EQ(rule.profiles, 0x7FFFFFFFu);
    EXPECT_EQ(rule.action, 1);
    EXPECT_TRUE(warnings.shown.empty());
}

TEST(FirewallRuleStep, FirewallOffForEveryCurrentProfileReadsNothingMore) {
    FakePolicy policy;
    policy.profiles = 1 | 4;
    policy.enabledProfiles = 2;  // on only for a profile that is not current
    policy.failingQueries = 1;
    Warnings warnings;
    EnsureFirewallRule(policy, warnings.sink());
    // Bits are queried in ascending order. A failed query for 1 and an off answer for 4 end the
    // step before the rules are opened, so neither "rules" nor "find" follows.
    EXPECT_EQ(policy.calls, (std::vector<std::string>{"open", "profiles", "enabled1", "enabled4"}));
    EXPECT_TRUE(warnings.shown.empty());
}

TEST(FirewallRuleStep, OneFailedProfileQueryDoesNotHideAnotherThatIsOn) {
    FakePolicy policy;
    policy.profiles = 1 | 2 | 4;
    policy.enabledProfiles = 4;
    // Profile 1's query fails but profile 4 is on, so the step continues and adds the rule.
    policy.failingQueries = 1;
    EnsureFirewallRule(policy, {});
    EXPECT_EQ(policy.added.size(), 1u);
}

// Our own rule is recognised by its grouping; a same-named rule of someone else is not ours.
struct ExistingRuleCase {
    std::optional<std::u16string> grouping;
    bool adds;
};

class ExistingRule : public testing::TestWithParam<ExistingRuleCase> {};

TEST_P(ExistingRule, AddsOnlyWhenOurGroupingIsMissing) {
    FakePolicy policy;
    // Only an exact, case-sensitive match of our grouping counts as present. The lower-case
    // variant, a foreign grouping and a missing rule all lead to an add.
    policy.existingGrouping = GetParam().grouping;
    // Without rights: a present rule must still be quiet.
    policy.addResult = FirewallResult::AccessDenied;
    Warnings warnings;
    EnsureFirewallRule(policy, warnings.sink());
    EXPECT_EQ(policy.added.size(), GetParam().adds ? 1u : 0u);
    // Under AccessDenied each attempted add yields one warning, and a case that adds nothing must
    // show none.
    EXPECT_EQ(warnings.shown.size(), GetParam().adds ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Groupings, ExistingRule,
                         testing::Values(ExistingRuleCase{u"Vorna Electronics Ltd.", false},
                                         ExistingRuleCase{u"vorna electronics ltd.", true},
                                         ExistingRuleCase{u"Someone Else", true},
                                         ExistingRuleCase{std::nullopt, true}));

TEST(FirewallRuleStep, AccessDeniedWarnsWithTheExactTextOtherFailuresAreQuiet) {
    for (FirewallResult result : {FirewallResult::AccessDenied, FirewallResult::Failed}) {
        FakePolicy policy;
        policy.addResult = result;
        Warnings warnings;
        EnsureFirewallRule(policy, warnings.sink());
        // Failed produces no warning; only AccessDenied is reported.
        if (result == FirewallResult::Failed) {
            EXPECT_TRUE(warnings.shown.empty());
            continue;
        }
        ASSERT_EQ(warnings.shown.size(), 1u);
        // FakePolicy keeps the base name(), which gives the "Windows Firewall" wording; the last
        // test replaces it.
        EXPECT_EQ(warnings.shown[0].first,
                  u"Unable to add the required Windows Firewall rule for incoming UDP traffic on "
                  u"port 30303.  Some network devices may not be visible as a result.  The "
                  u"application should be re-run as an Administrator so that the rule can be "
                  u"added.");
        EXPECT_EQ(warnings.shown[0].second, u"Error adding Firewall Rule");
    }
}

TEST(FirewallRuleStep, RunningTwiceAddsOnlyOnce) {
    FakePolicy policy;
    EnsureFirewallRule(policy, {});
    // Feeding back the grouping of the rule just added makes the second run find it, so that run
    // must not add again.
    policy.existingGrouping = policy.added.at(0).grouping;  // the host now holds it
    EnsureFirewallRule(policy, {});
    EXPECT_EQ(policy.added.size(), 1u);
}

TEST(FirewallRuleStep, EarlyFailuresEndQuietly) {
    FakePolicy noPolicy;
    noPolicy.opens = false;
    FakePolicy noProfiles;
    noProfiles.profiles = std::nullopt;
    FakePolicy noRules;
    noRules.rulesOpen = false;
    // Failing to open the policy, read the current profiles or open the rules each ends the step
    // with no add and no warning.
    for (FakePolicy* policy : {&noPolicy, &noProfiles, &noRules}) {
        Warnings warnings;
        EnsureFirewallRule(*policy, warnings.sink());
        EXPECT_TRUE(policy->added.empty());
        EXPECT_TRUE(warnings.shown.empty());
    }
}

TEST(FirewallRuleStep, TheWarningNamesThePolicysFirewall) {
    struct NamedPolicy : FakePolicy {
        // Overriding name() changes the firewall named in the warning text while the caption stays
        // the same.
        std::u16string name() const override { return u"firewalld"; }
    } policy;
    policy.addResult = FirewallResult::AccessDenied;
    Warnings warnings;
    EnsureFirewallRule(policy, warnings.sink());
    ASSERT_EQ(warnings.shown.size(), 1u);
    EXPECT_EQ(warnings.shown[0].first.substr(0, 45),
              u"Unable to add the required firewalld rule for");
    EXPECT_EQ(warnings.shown[0].second, u"Error adding Firewall Rule");
}

}  // namespace
