// dapi_auth against the simulated Domain Manager: real HTTPS on loopback, driven by the loop.
#include "domains/auth/dapi_auth.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "domains/tls/key_fingerprint.h"
#include "sim/ddm/ddm_pki.h"
#include "sim/ddm/ddm_server.h"
#include "tests/domains/loop_driver.h"
#include "tests/domains/server_fingerprint.h"

namespace {

using namespace std::chrono_literals;

// Each test owns one dapi_auth on the LoopDriver's loop, with its results appended by OnResult.
// Servers are started per case and reset at the end of each case, so every case meets a fresh
// server.
class DapiAuthTest : public testing::Test {
  protected:
    // The request and failure lines these tests read are debug and warning lines of the
    // program's log, which goes to standard error.
    void SetUp() override {
        // Debug level makes the request lines reach the captured standard error, and TearDown puts
        // back the level saved in savedLevel_.
        SetLogLevel(LogLevel::Debug);
        ASSERT_EQ(dapi_auth_new(driver.loop(), &OnResult, this, &auth), SdkError::SUCCESS);
    }
    void TearDown() override {
        dapi_auth_delete(auth);
        SetLogLevel(savedLevel_);
    }
    // Initialised when the fixture is constructed, before SetUp lowers the level.
    const LogLevel savedLevel_ = GetLogLevel();

    void startServer(DdmOptions options) {
        server = std::make_unique<DdmServer>(std::move(options));
        std::string error;
        ASSERT_TRUE(server->start(&error)) << error;
    }
    // Runs the loop until a new result arrives or the client stops being busy. -1 means the
    // driver's bound ran out; -2 means the client went idle with no new result.
    int await() {
        const std::size_t before = results.size();
        if (!driver.runUntil([&] { return results.size() > before || !dapi_auth_busy(auth); }))
            return -1;
        return results.size() > before ? results.back() : -2;
    }
    // Port 0 stands for the running server's HTTPS port. -3 means the identify call itself was
    // refused, before any result could come.
    int identify(std::uint16_t port = 0) {
        if (dapi_auth_identify(auth, "127.0.0.1", port ? port : server->httpsPort()) !=
            SdkError::SUCCESS)
            return -3;
        return await();
    }
    int login(const char* user, const char* password) {
        if (dapi_auth_login(auth, user, password) != SdkError::SUCCESS) return -3;
        return await();
    }

    LoopDriver driver;
    dapi_auth* auth = nullptr;
    std::unique_ptr<DdmServer> server;
    std::vector<int> results;

  private:
    static void OnResult(dapi_auth*, int result, void* self) {
        static_cast<DapiAuthTest*>(self)->results.push_back(result);
    }
};

// Runs once against a v1-only server and once against one offering v2 then v1; the version chosen
// is the one checked after identify.
TEST_F(DapiAuthTest, IdentifiesAndLogsInWithBothApiVersionsWithoutLoggingSecrets) {
    struct Case {
        const char* versions;
        int version;
    } cases[] = {{R"(["v1"])", 1}, {R"(["v2","v1"])", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.versions);
        DdmOptions options;
        options.versions = c.versions;
        // Form-encoding matters: each of these would cut or change an unencoded field.
        options.users = {{"op&er=1", "p&ss=w+rd%41 ok"}};
        startServer(options);
        // Standard output is captured as well, so a secret is looked for in both streams.
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const int identified = identify();
        const int loggedIn = login("op&er=1", "p&ss=w+rd%41 ok");
        const std::string log =
            testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
        ASSERT_EQ(identified, 0) << log;
        EXPECT_EQ(dapi_auth_version(auth), c.version);
        EXPECT_EQ(dapi_auth_fingerprint(auth), ServerFingerprint());
        ASSERT_EQ(loggedIn, 0) << log;
        EXPECT_EQ(dapi_auth_token(auth), options.token);
        EXPECT_EQ(dapi_auth_service_port(auth), server->linkPort());
        EXPECT_EQ(server->httpStats().loginsAccepted, 1u);
        // Neither the token nor any part of the password may appear in the log; the token is
        // reported by its length only.
        EXPECT_EQ(log.find(options.token), std::string::npos) << log;
        EXPECT_EQ(log.find("p&ss"), std::string::npos) << log;
        EXPECT_NE(log.find("Received authToken from server (22 characters)"), std::string::npos)
            << log;
        // Stops this case's server before the next case starts its own.
        server.reset();
    }
}

// A server that sends its issuer after its own certificate is known by its own key, as one that
// sends its certificate alone: the login is pinned to that key and goes through.
TEST_F(DapiAuthTest, TheServersOwnCertificateIdentifiesItWhetherOrNotItSendsItsChain) {
    for (const bool sendChain : {false, true}) {
        SCOPED_TRACE(sendChain ? "leaf then CA" : "leaf alone");
        DdmOptions options;
        options.sendChain = sendChain;
        startServer(options);
        testing::internal::CaptureStderr();
        const int identified = identify();
        const int loggedIn = login("admin", "secret");
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(identified, 0) << log;
        EXPECT_EQ(dapi_auth_fingerprint(auth), ServerFingerprint());
        EXPECT_EQ(loggedIn, 0) << log;
        EXPECT_EQ(server->httpStats().loginsAccepted, 1u);
        server.reset();
    }
}

// Each case fails identify with its own code: 5 for a certificate from another CA, 6 for a body
// that is not JSON or is an object rather than a version list, 7 for an unknown version. Each
// leaves version 0 and no fingerprint, and login is refused with FAULT.
TEST_F(DapiAuthTest, IdentifyFailuresGiveTheirResultsAndForgetTheServer) {
    struct Case {
        const char* what;
        DdmFault fault;
        const char* versions;
        int result;
    } cases[] = {
        {"untrusted certificate", DdmFault::WrongCa, R"(["v1"])", 5},
        {"not JSON", DdmFault::MalformedIdentify, R"(["v1"])", 6},
        {"an object", DdmFault::None, R"({"v":"v1"})", 6},
        {"unknown version", DdmFault::None, R"(["v7"])", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DdmOptions options;
        options.fault = c.fault;
        options.versions = c.versions;
        startServer(options);
        testing::internal::CaptureStderr();
        const int result = identify();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result) << log;
        EXPECT_EQ(dapi_auth_version(auth), 0);
        EXPECT_STREQ(dapi_auth_fingerprint(auth), "");
        EXPECT_EQ(dapi_auth_login(auth, "admin", "secret"), SdkError::FAULT);
        server.reset();
    }
}

// First takes a port nobody listens on, whose connection is refused with result 2. Then, with
// short time-outs, a silent server and a stalled one must each end in kDapiTimedOut within 5 s of
// real time.
TEST_F(DapiAuthTest, ServersThatCannotBeReachedFailWithinTheirBounds) {
    // A port nobody listens on: take a free one and give it back.
    std::uint16_t refusing;
    {
        // Scoped so the server is destroyed and its port left with no listener.
        DdmServer gone{DdmOptions()};
        std::string error;
        ASSERT_TRUE(gone.start(&error));
        refusing = gone.httpsPort();
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(identify(refusing), 2);
    testing::internal::GetCapturedStderr();

    // Accepts the connection and never answers: given up after the connect time-out, which
    // covers the handshake. Answers the handshake and then not the request: given up by the
    // low-speed abort.
    struct Case {
        DdmFault fault;
        const char* logged;
    } cases[] = {
        {DdmFault::Silent, "Connect Error cURL code: Timeout was reached"},
        {DdmFault::Stall, "Connect Error cURL code: Timeout was reached"},
    };
    // Set once before both cases; these short bounds are what keep each case under the 5 s checked
    // below.
    ASSERT_EQ(dapi_auth_set_timeouts(auth, 300, 1), SdkError::SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(DdmFaultName(c.fault));
        DdmOptions options;
        options.fault = c.fault;
        startServer(options);
        const auto started = std::chrono::steady_clock::now();
        testing::internal::CaptureStderr();
        const int result = identify();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, kDapiTimedOut) << log;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        server.reset();
    }
}

// Each case identifies successfully and then fails the login. Rejected credentials, 401 and 403
// give 1; a 500 gives 2 under v2 but 6 under v1, as do a body that is not JSON and an empty one; a
// key unlike the one seen at identify gives 5.
TEST_F(DapiAuthTest, LoginFailuresGiveTheirResultsAndKeepTheIdentification) {
    struct Case {
        const char* what;
        DdmFault fault;
        const char* versions;
        const char* password;
        int result;
    } cases[] = {
        {"v1 wrong password", DdmFault::None, R"(["v1"])", "wrong", 1},
        {"v2 wrong password", DdmFault::None, R"(["v2"])", "wrong", 1},
        {"v1 401", DdmFault::Http401, R"(["v1"])", "secret", 1},
        {"v2 403", DdmFault::Http403, R"(["v2"])", "secret", 1},
        {"v2 500", DdmFault::Http500, R"(["v2"])", "secret", 2},
        {"v1 500", DdmFault::Http500, R"(["v1"])", "secret", 6},
        {"not JSON", DdmFault::MalformedLogin, R"(["v2"])", "secret", 6},
        {"no body", DdmFault::EmptyLogin, R"(["v1"])", "secret", 6},
        {"another key than at identify", DdmFault::WrongKey, R"(["v2"])", "secret", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DdmOptions options;
        options.fault = c.fault;
        options.versions = c.versions;
        startServer(options);
        testing::internal::CaptureStderr();
        const int identified = identify();
        const int result = login("admin", c.password);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(identified, 0) << log;
        EXPECT_EQ(result, c.result) << log;
        // A failed login leaves no token and no service port, but the version from identify stays.
        EXPECT_STREQ(dapi_auth_token(auth), "");
        EXPECT_EQ(dapi_auth_service_port(auth), 0);
        EXPECT_NE(dapi_auth_version(auth), 0);
        server.reset();
    }
}

// The server's identify reply is malformed on purpose. With trust set to the CA and the server's
// fingerprint, identify still succeeds, and the version is 1 with no status read.
TEST_F(DapiAuthTest, TrustedFingerprintSkipsTheStatusAndDefaultsToVersionOne) {
    DdmOptions options;
    options.fault = DdmFault::MalformedIdentify;
    startServer(options);
    std::string ca;
    {
        // The CA file is read with a single fread of at most 8192 bytes.
        FILE* f = std::fopen(DdmServer::DefaultCaFile().c_str(), "r");
        ASSERT_NE(f, nullptr);
        char buffer[8192];
        ca.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
        std::fclose(f);
    }
    ASSERT_EQ(dapi_auth_set_trust(auth, ca.c_str(), ServerFingerprint().c_str()),
              SdkError::SUCCESS);
    testing::internal::CaptureStderr();
    const int result = identify();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(dapi_auth_version(auth), 1);
}

}  // namespace
