// reflasher-cli login and domains: their options, and the built program against the simulated
// Domain Manager on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "child_process.h"
#include "cli/ddm_password.h"
#include "cli/domain_commands.h"
#include "sim/ddm/ddm_server.h"

namespace {

// Each row runs ParseDomainCommand on one argument list and checks either the host, port and DNS
// choice it gives or a piece of its refusal. A bare host gets port 8443, a bracketed IPv6 address
// may carry a port but an unbracketed one is refused, "auto" leaves the host empty, and a port of
// 0 or nothing is refused.
TEST(DomainCommandOptionsTest, AddressesUsersAndRefusals) {
    // list is passed first to ParseDomainCommand; only rows with list true and no --user are
    // refused for the missing user.
    struct Case {
        std::vector<std::string> args;
        bool list;
        bool ok;
        std::string host;
        std::uint16_t port;
        const char* error;  // part of the reason
    } cases[] = {
        {{"--ddm", "ddm.example", "--user", "ops"}, true, true, "ddm.example", 8443, ""},
        {{"--ddm", "10.0.0.5:9443", "--user", "ops", "--json"}, true, true, "10.0.0.5", 9443, ""},
        {{"--ddm", "[fe80::1]:9443"}, false, true, "fe80::1", 9443, ""},
        {{"--ddm", "auto", "--user", "ops"}, true, true, "", 8443, ""},
        {{"--ddm", "fe80::1"}, false, false, "", 0, "brackets"},
        {{"--ddm", "ddm:0"}, false, false, "", 0, "bad Domain Manager address"},
        {{"--ddm", "ddm:"}, false, false, "", 0, "bad Domain Manager address"},
        {{"--ddm", "ddm"}, true, false, "", 0, "--user NAME is needed"},
        {{"--user", "ops"}, false, false, "", 0, "--ddm"},
        {{"--ddm", "ddm", "--password", "x"}, false, false, "", 0, "never taken"},
        {{"--ddm", "ddm", "--timeout", "0"}, false, false, "", 0, "bad time-out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        DomainCommandOptions o;
        std::string error;
        // The assert ends the loop at the first row whose outcome differs, because the checks
        // after it read o, which is only filled on success.
        ASSERT_EQ(ParseDomainCommand(c.list, c.args, &o, &error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(o.host, c.host);
            EXPECT_EQ(o.port, c.port);
            // findByDns is expected exactly when the host comes back empty, which here is the
            // "auto" row.
            EXPECT_EQ(o.findByDns, c.host.empty());
        } else {
            // The error need only contain the row's fragment, so the rest of its wording can
            // change freely.
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

// The rows give the mapping: success is 0, a failure with no step is 1, identify refused a
// connection is 3, login refused by policy is 4, login losing its connection is 5, and a time-out
// is 6 even though its cause is SUCCESS.
TEST(DomainCommandOptionsTest, ExitCodesFollowTheStepThatFailed) {
    EXPECT_EQ(DomainExitCode(SdkError::SUCCESS, DdmStep::None, SdkError::SUCCESS), 0);
    EXPECT_EQ(DomainExitCode(SdkError::NOTINITIALISED, DdmStep::None, SdkError::SUCCESS), 1);
    EXPECT_EQ(DomainExitCode(SdkError::NOTFOUND, DdmStep::Identify, SdkError::CONNREFUSED), 3);
    EXPECT_EQ(DomainExitCode(SdkError::NOTFOUND, DdmStep::Login, SdkError::POLICY), 4);
    EXPECT_EQ(DomainExitCode(SdkError::NOTFOUND, DdmStep::Login, SdkError::NOTCONN), 5);
    EXPECT_EQ(DomainExitCode(SdkError::TIMEDOUT, DdmStep::Login, SdkError::SUCCESS), 6);
}

// The password typed the moment its prompt shows (as a script answering it does) is read, not
// flushed away while the echo is turned off; nothing of it is echoed.
TEST(DdmPasswordPrompt, AnswerTypedRightAfterThePromptIsReadWithoutEcho) {
    // A pseudo-terminal pair: the typist thread plays the user on the master side, and the other
    // side is both input and output for ReadLineWithoutEcho; O_NOCTTY keeps either from becoming
    // the test's controlling terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    std::string shown;  // what the terminal showed
    bool hungUp = false;
    // The typist polls every 20 ms, gathers everything the terminal shows, types the password once
    // the prompt appears, and stops when the main thread signals or after five seconds.
    std::thread typist([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        bool typed = false;
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char buffer[256];
                const ssize_t n = read(master, buffer, sizeof buffer);
                if (n > 0) shown.append(buffer, static_cast<std::size_t>(n));
            }
            if (!typed && shown.find("Password: ") != std::string::npos) {
                // typed stays false on a short or failed write, so the write is tried again on the
                // next pass.
                typed = write(master, "Pw-7x9Q\n", 8) == 8;
            }
            if (done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
            // A reader that never gets its line is ended by hanging up the terminal.
            if (std::chrono::steady_clock::now() > end) {
                // Closing the master hangs up the terminal, so a read still waiting returns;
                // hungUp makes the test fail with a message instead of hanging.
                hungUp = close(master) == 0;
                return;
            }
        }
    });
    std::string line;
    const bool read = ReadLineWithoutEcho(terminal, terminal, "Password: ", &line);
    // Signalling first lets the typist leave its loop; joining before reading shown is needed
    // because that thread writes it.
    finished.set_value();
    typist.join();
    termios after{};
    // The attributes are read before the terminal is closed, so the echo check sees the modes
    // ReadLineWithoutEcho left behind.
    const bool attributes = tcgetattr(terminal, &after) == 0;
    close(terminal);
    // The master is closed here only when the typist has not already closed it.
    if (!hungUp) close(master);
    ASSERT_FALSE(hungUp) << "the typed line was never read";
    ASSERT_TRUE(attributes);
    EXPECT_TRUE(read);
    EXPECT_EQ(line, "Pw-7x9Q");
    // shown holds everything the terminal displayed, so the password missing from it means its
    // characters were not echoed.
    EXPECT_EQ(shown.find("Pw-7x9Q"), std::string::npos) << shown;
    EXPECT_NE(after.c_lflag & ECHO, 0u) << "the echo is on again";
}

// Each test sets REFLASHER_DDM_PASSWORD to "secret" for the programs it runs, and TearDown removes
// it again. startServer fails the test when the simulated Domain Manager cannot start; address()
// points at its HTTPS port on loopback.
class CliDomainsTest : public testing::Test {
  protected:
    void SetUp() override { setenv("REFLASHER_DDM_PASSWORD", "secret", 1); }
    void TearDown() override { unsetenv("REFLASHER_DDM_PASSWORD"); }

    void startServer(DdmOptions options = {}) {
        server = std::make_unique<DdmServer>(std::move(options));
        std::string error;
        ASSERT_TRUE(server->start(&error)) << error;
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(server->httpsPort()); }
    ProcessOutput cli(std::vector<std::string> args) {
        // Each run of the built program is given up to 30000 ms.
        return RunProgram(REFLASHER_CLI, args, 30000);
    }

    std::unique_ptr<DdmServer> server;
};

// The text form marks the current domain with "*", and <unmanaged> (65535) is current at the
// start. Two runs give two accepted logins, and every link is expected to be closed again within
// five seconds.
TEST_F(CliDomainsTest, ListsTheDomainsWithTheCurrentOneMarkedAndLogsOut) {
    startServer();
    const ProcessOutput text = cli({"domains", "--ddm", address(), "--user", "admin"});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out, "* <unmanaged>  (65535)\n  Studio A  (1)\n  Studio B  (2)\n");

    const ProcessOutput json = cli({"domains", "--ddm", address(), "--user", "admin", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    // rfind from position 0 matches only at the start, so this checks that the output begins with
    // the domains event.
    EXPECT_EQ(json.out.rfind(R"({"event":"domains","schema":1,"ddm":)", 0), 0u) << json.out;
    EXPECT_NE(json.out.find(R"("domains":[{"number":65535,"name":"<unmanaged>","current":true},)"
                            R"({"number":1,"name":"Studio A","current":false},)"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find(R"("identity":"sha256//)"), std::string::npos);
    EXPECT_NE(json.out.find(R"("Connected to Domain Manager")"), std::string::npos);
    // The password never shows, whatever the output.
    EXPECT_EQ((text.out + text.err + json.out + json.err).find("secret"), std::string::npos);
    EXPECT_EQ(server->httpStats().loginsAccepted, 2u);
    EXPECT_TRUE(server->link().waitFor([](const DdmLinkStats& s) { return s.open == 0; },
                                       std::chrono::seconds(5)));
}

// Without --user, login stops once the server is identified: its identity is printed, no
// "Connecting" line follows, and the server accepts no login.
TEST_F(CliDomainsTest, LoginShowsItsStepsAndIdentifiesWithoutAUser) {
    startServer();
    const ProcessOutput identify = cli({"login", "--ddm", address()});
    EXPECT_EQ(identify.exitCode, 0) << identify.err;
    EXPECT_NE(identify.out.find("Setting Domain Manager Address\nServer Identity: sha256//"),
              std::string::npos)
        << identify.out;
    EXPECT_EQ(identify.out.find("Connecting"), std::string::npos);
    EXPECT_EQ(server->httpStats().loginsAccepted, 0u);
}

// The HTTPS requests' own lines are details: they go through the program's log, which only
// --verbose opens; without it neither command prints them.
TEST_F(CliDomainsTest, HttpsRequestLinesOnlyWithVerbose) {
    startServer();
    // Only the line's start is compared, because the server's port, which changes from run to run,
    // follows it.
    const std::string line = "dapi_auth__identify: Attempting to identify on: https://127.0.0.1:";
    for (const char* command : {"login", "domains"}) {
        SCOPED_TRACE(command);
        const ProcessOutput quiet = cli({command, "--ddm", address(), "--user", "admin"});
        EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
        EXPECT_EQ((quiet.out + quiet.err).find("dapi_auth__"), std::string::npos)
            << quiet.out << quiet.err;
    }
    const ProcessOutput verbose =
        cli({"domains", "--ddm", address(), "--user", "admin", "--verbose"});
    EXPECT_EQ(verbose.exitCode, 0) << verbose.err;
    EXPECT_NE(verbose.err.find(line), std::string::npos) << verbose.err;
}

// A domain name from the Domain Manager is text: its control characters are shown escaped,
// never handed to the terminal.
TEST_F(CliDomainsTest, DomainNamesAreShownWithTheirControlCharactersEscaped) {
    DdmOptions options;
    // The domain's name holds an escape sequence and a bell character.
    options.domains = {{"\x1B[31mRED\x07", 1, {0xA1}, 1}};
    startServer(options);
    const ProcessOutput text = cli({"domains", "--ddm", address(), "--user", "admin"});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    // The expected text spells those bytes as four-character \x escapes, and the next two checks
    // make sure the raw bytes are absent.
    EXPECT_NE(text.out.find("  \\x1B[31mRED\\x07  (1)\n"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find('\x1B'), std::string::npos);
    EXPECT_EQ(text.out.find('\x07'), std::string::npos);
}

// One failure row: the fault the server plays, the password put in the environment, whether the
// server is stopped so nothing listens, the expected exit code, the step named on standard error,
// and a bound in milliseconds on the run's time.
struct FailureCase {
    const char* name;
    DdmFault fault;
    const char* password;
    bool closedPort;
    int exitCode;
    const char* step;
    int boundMs;
};

TEST_F(CliDomainsTest, FailuresSayWhichStepFailedWithTheirOwnExitCode) {
    const FailureCase cases[] = {
        {"wrong password", DdmFault::None, "wrong", false, kDomainExitRefused, "step login", 10000},
        {"nothing listening", DdmFault::None, "secret", true, kDomainExitNoDomainManager,
         "step identify", 10000},
        // Accepts and never says a word: given up at --timeout, not the handler's 10 s.
        {"silent", DdmFault::Silent, "secret", false, kDomainExitTimedOut, "step identify", 4000},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        DdmOptions options;
        options.fault = c.fault;
        startServer(options);
        std::string where = address();
        // The address is taken before stopping, so the program is pointed at a port that nothing
        // listens on any more.
        if (c.closedPort) server->stop();
        setenv("REFLASHER_DDM_PASSWORD", c.password, 1);
        const auto start = std::chrono::steady_clock::now();
        // --timeout 1 bounds each step; the silent row's 4000 ms bound shows the run ends well
        // before the handler's own ten seconds.
        const ProcessOutput r =
            cli({"domains", "--ddm", where, "--user", "admin", "--timeout", "1"});
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.step), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Setting Domain Manager Address"), std::string::npos) << r.err;
        // Every failure reports only on standard error and leaves standard output empty.
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_LT(spent.count(), c.boundMs);
        // The server is destroyed before the next row starts a fresh one; the last row's password
        // stays set until TearDown.
        server.reset();
    }
}

}  // namespace
