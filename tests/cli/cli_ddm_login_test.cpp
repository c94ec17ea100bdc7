// A unit command whose login to the Domain Manager fails says why, with the exit code that
// `reflasher-cli domains` gives the same failure, the failed step and the cause in JSON, and
// sends nothing to the unit. Against reflasher-sim playing the Domain Manager.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/domain_commands.h"
#include "cli_ddm_fixture.h"
#include "json_schema_check.h"

namespace {

struct LoginCase {
    const char* what;
    const char* fault;  // reflasher-sim's --ddm-fault; null: none
    const char* password;
    bool nothingListens;  // the Domain Manager's address is a port nobody listens on
    const std::vector<std::string>* command;
    int exitCode;
    const char* cause;
    const char* said;  // in the result's message and on standard error
};

TEST_F(CliDdm, ALoginThatFailsNamesItsCauseAndSendsNothingToTheUnit) {
    const std::vector<std::string> query = {"query", "--device", "TKM1-A", "--json"};
    const std::vector<std::string> update = {"update", "--device", "TKM1-A", "--yes", "--json"};
    const std::vector<std::string> enter = {"enter-bootload", "--device", "TKM1-A", "--json"};
    const std::vector<std::string> leave = {"exit-bootload", "--device", "TKM1-A", "--json"};
    const std::vector<std::string> defaults = {
        "update", "--device", "TKM1-A", "--factory-defaults", "--no-firmware", "--yes", "--json"};
    const char* refused = "refused the user name or password: check them and log in again";
    const char* untrusted = "not one this build trusts";
    const LoginCase cases[] = {
        {"refused", nullptr, "wrong", false, &query, kDomainExitRefused, "login-refused", refused},
        {"refused, update", nullptr, "wrong", false, &update, kDomainExitRefused, "login-refused",
         refused},
        {"refused, enter-bootload", nullptr, "wrong", false, &enter, kDomainExitRefused,
         "login-refused", refused},
        {"refused, exit-bootload", nullptr, "wrong", false, &leave, kDomainExitRefused,
         "login-refused", refused},
        {"refused, factory defaults", nullptr, "wrong", false, &defaults, kDomainExitRefused,
         "login-refused", refused},
        {"nothing listens", nullptr, "secret", true, &query, kDomainExitNoDomainManager,
         "ddm-not-found", "No Domain Manager answers at that address"},
        {"untrusted authority", "wrong-ca", "secret", false, &query, kDomainExitNoDomainManager,
         "ddm-untrusted", untrusted},
        // The simulated server shows another key once it has been identified: one process.
        {"another key at the login", "wrong-key", "secret", false, &query,
         kDomainExitNoDomainManager, "ddm-untrusted", untrusted},
        // Takes the connection and never answers: given up at the request's own time-out.
        {"silent", "silent", "secret", false, &query, kDomainExitTimedOut, "ddm-timeout",
         "did not answer in time"},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> simArgs = {"--unit", "TKM1-A:application"};
        if (c.fault) simArgs.insert(simArgs.end(), {"--ddm-fault", c.fault});
        ASSERT_TRUE(startDdm(simArgs));
        setenv("REFLASHER_DDM_PASSWORD", c.password, 1);
        const ProcessOutput run =
            CliIn("Studio A", *c.command, c.nothingListens ? "127.0.0.1:1" : "");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        const DeviceResult result = ResultOf(Events(run.out), "TKM1-A");
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.failedStep, "login");
        EXPECT_EQ(result.cause, c.cause);
        EXPECT_NE(result.message.find(c.said), std::string::npos) << result.message;
        EXPECT_NE(result.message.find("Nothing was sent to the unit."), std::string::npos)
            << result.message;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        ExpectLinesFollowSchema(run.out, TempPath("login.jsonl"));
        const ProcessOutput simulated = finish();
        EXPECT_EQ(Relayed(simulated.out), 0) << simulated.out;
        EXPECT_NE(simulated.out.find("unit TKM1-A: 0 erase(s)"), std::string::npos)
            << simulated.out;
    }
}

// Without --json the person reading the terminal gets the same sentence and code, and so
// does update --all, whose login comes before its browse.
TEST_F(CliDdm, ARefusedLoginSaysSoInTextAndBeforeABrowse) {
    ASSERT_TRUE(startDdm({"--unit", "TKM1-A:application"}));
    setenv("REFLASHER_DDM_PASSWORD", "wrong", 1);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"exit-bootload", "--device", "TKM1-A"},
          std::vector<std::string>{"update", "--all", "--seconds", "1", "--yes"}}) {
        const ProcessOutput run = CliIn("Studio A", command);
        EXPECT_EQ(run.exitCode, kDomainExitRefused) << run.out << run.err;
        EXPECT_NE((run.out + run.err).find("refused the user name or password"), std::string::npos)
            << run.out << run.err;
        EXPECT_EQ((run.out + run.err).find("NOTFOUND"), std::string::npos) << run.out << run.err;
    }
    EXPECT_EQ(Relayed(finish().out), 0);
}

}  // namespace
