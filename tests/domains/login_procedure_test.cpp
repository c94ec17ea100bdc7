// The connection procedure's own decisions, on a scripted handler: the cases the simulated
// Domain Manager cannot produce (a server without a key, a handler that never moves on) and
// the texts it hands over. Against the real handler and Domain Manager: tests/ui, tests/cli.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "domains/login/ddm_connect.h"
#include "domains/login/ddm_failure.h"
#include "domains/login/login_settings.h"

namespace {

// A handler that goes where the script says after each operation; `stuck` keeps it in the
// state an operation entered, as a Domain Manager that takes the connection and says nothing.
struct ScriptedHandler {
    int state = kDomainIdle;
    std::uint32_t address = 0;  // as the last address call gave it
    std::string identity = "sha256//AAAA";
    bool stuck = false;
    std::vector<std::string> calls;
};

ScriptedHandler& S(void* h) {
    return *static_cast<ScriptedHandler*>(h);
}

const DomainHandlerCalls kScripted = {
    [](void* h) { return S(h).state; },
    [](void* h, const char*, std::uint16_t, std::uint32_t address) {
        S(h).calls.push_back("address");
        S(h).address = address;
        S(h).state = kDomainAddressKnown;
        return SdkError::SUCCESS;
    },
    [](void* h) {
        S(h).calls.push_back("discover");
        S(h).state = S(h).stuck ? kDomainDiscovering : kDomainAddressKnown;
        return SdkError::SUCCESS;
    },
    [](void* h) {
        S(h).calls.push_back("identify");
        if (S(h).state != kDomainAddressKnown) return SdkError::INVALIDSTATE;
        S(h).state = S(h).stuck ? kDomainIdentifying : kDomainIdentified;
        return SdkError::SUCCESS;
    },
    [](void* h, std::string* identity) {
        *identity = S(h).identity;
        return SdkError::SUCCESS;
    },
    [](void* h, const char*, const char*) {
        S(h).calls.push_back("connect");
        S(h).state = S(h).stuck ? kDomainLoggingIn : kDomainConnected;
        return SdkError::SUCCESS;
    },
    [](void* h) {
        S(h).calls.push_back("disconnect");
        if (S(h).state >= kDomainIdentifying) S(h).state = kDomainAddressKnown;
        return SdkError::SUCCESS;
    },
    [](void*, std::uint16_t) { return SdkError::SUCCESS; },
};

class LoginProcedureTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(event_loop_new(&loop), SdkError::SUCCESS); }
    void TearDown() override { event_loop_delete(loop); }

    SdkError run(const char16_t* host, std::uint16_t port, const char16_t* user = u"admin",
                 const char16_t* password = u"secret") {
        DdmProcedureOptions options;
        options.limits = limits;
        options.trace = [](void* self, const char* line) {
            static_cast<LoginProcedureTest*>(self)->trace += line;
        };
        options.traceUser = this;
        options.failedStep = &step;
        options.keepGoing = &keepGoing;
        return RunDdmConnectSteps(DdmTarget{&kScripted, &handler, loop},
                                  MakeDdmConnectRequest(host, user, password, port), options);
    }

    EventLoop* loop = nullptr;
    ScriptedHandler handler;
    DdmConnectLimits limits{300, 300, 300, 300};
    std::atomic<int> keepGoing{1};
    std::string trace;
    DdmStep step = DdmStep::None;
};

TEST_F(LoginProcedureTest, ServerWithoutKeyFailsAndNothingIsLeftHalfWay) {
    handler.identity.clear();
    EXPECT_EQ(run(u"ddm.example", 8443), SdkError::INVALIDDATA);
    EXPECT_EQ(step, DdmStep::Identity);
    EXPECT_NE(trace.find("Empty identity for the Domain Manager: INVALIDDATA\n"), std::string::npos)
        << trace;
    // No login was tried, and the identified handler was put back to rest, so a later Login
    // can give it an address again.
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"address", "identify", "disconnect"}));
    EXPECT_EQ(handler.state, kDomainAddressKnown);
    EXPECT_EQ(trace.find("Connecting"), std::string::npos);
}

TEST_F(LoginProcedureTest, IdentifyOnlyLeavesAHandlerThatTheNextLoginTakesOver) {
    EXPECT_EQ(run(u"ddm.example", 8443, u"admin", u""), SdkError::SUCCESS);
    EXPECT_EQ(handler.state, kDomainIdentified);
    EXPECT_EQ(trace, "Setting Domain Manager Address\nServer Identity: sha256//AAAA\n");
    handler.calls.clear();
    trace.clear();
    EXPECT_EQ(run(u"ddm.example", 8443), SdkError::SUCCESS);
    EXPECT_EQ(handler.calls,
              (std::vector<std::string>{"disconnect", "address", "identify", "connect"}));
    EXPECT_EQ(trace,
              "Setting Domain Manager Address\nServer Identity: sha256//AAAA\n"
              "Connecting to Domain Manager using credentials provided\n"
              "Connected to Domain Manager\n");
}

// Every wait ends at its bound, or at once when the caller gives up; either way the attempt is
// abandoned (the link closed) instead of going on behind the caller's back.
TEST_F(LoginProcedureTest, WaitsEndAtTheirBoundOrWhenStopped) {
    struct Case {
        const char* name;
        const char16_t* host;
        const char16_t* user;
        bool stop;
        SdkError status;
        DdmStep step;
        const char* line;
    } cases[] = {
        {"identify", u"ddm", u"", false, SdkError::TIMEDOUT, DdmStep::Identify,
         "No answer from the Domain Manager within 300 ms while identifying\n"},
        {"discover", u"", u"admin", false, SdkError::TIMEDOUT, DdmStep::Discover,
         "No Domain Manager found within 300 ms\n"},
        {"stopped", u"ddm", u"", true, SdkError::INTERRUPTED, DdmStep::Identify,
         "Login cancelled while identifying\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handler = ScriptedHandler{};
        handler.stuck = true;
        trace.clear();
        keepGoing = c.stop ? 0 : 1;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(run(c.host, c.host[0] ? 8443 : 0, c.user), c.status);
        const auto spent = std::chrono::steady_clock::now() - start;
        EXPECT_LT(spent, std::chrono::milliseconds(c.stop ? 200 : 1500));
        EXPECT_EQ(step, c.step);
        EXPECT_NE(trace.find(c.line), std::string::npos) << trace;
        if (c.step == DdmStep::Identify) {
            EXPECT_EQ(handler.calls.back(), "disconnect");
        }
    }
}

TEST_F(LoginProcedureTest, LoginThatNeverCompletesIsGivenUpAtItsBound) {
    handler.stuck = true;
    handler.state = kDomainIdle;
    // Identification answers; the login then hangs (a link up without a domain list).
    const DomainHandlerCalls calls = [] {
        DomainHandlerCalls c = kScripted;
        c.identify = [](void* h) {
            S(h).state = kDomainIdentified;
            return SdkError::SUCCESS;
        };
        return c;
    }();
    DdmProcedureOptions options;
    options.limits = limits;
    options.trace = [](void* self, const char* line) { *static_cast<std::string*>(self) += line; };
    options.traceUser = &trace;
    EXPECT_EQ(RunDdmConnectSteps(DdmTarget{&calls, &handler, loop},
                                 MakeDdmConnectRequest(u"ddm", u"admin", u"secret", 8443), options),
              SdkError::TIMEDOUT);
    EXPECT_NE(trace.find("within 300 ms while logging in\n"), std::string::npos) << trace;
    EXPECT_EQ(handler.state, kDomainAddressKnown);
}

// Only the host Auto Discovery found, as it found it, goes to the address multicast DNS gave;
// whatever the user typed or chose otherwise is resolved the ordinary way.
TEST_F(LoginProcedureTest, OnlyTheHostAutoDiscoveryFoundIsReachedAtItsMulticastAddress) {
    ResetLoginSettings();
    StoreDiscoveredDomainManager(u"ddm-1", 8443, 0x0A000005u);
    struct Case {
        LoginMethod method;
        const char16_t* host;
        std::uint16_t port;
        std::uint32_t address;
    } cases[] = {
        {LoginMethod::AutoDiscovery, u"ddm-1", 8443, 0x0A000005u},
        {LoginMethod::Manual, u"ddm-1", 8443, 0},
        {LoginMethod::DanteDirector, u"ddm-1", 8443, 0},
        {LoginMethod::AutoDiscovery, u"ddm-2", 8443, 0},
        {LoginMethod::AutoDiscovery, u"ddm-1", 8444, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.method) << " port " << c.port);
        LoginSettings settings;
        settings.method = c.method;
        settings.host = c.host;
        settings.port = c.port;
        settings.userName = u"admin";
        settings.password = u"secret";
        handler = ScriptedHandler{};
        trace.clear();
        DdmProcedureOptions options;
        options.trace = [](void* text, const char* line) {
            *static_cast<std::string*>(text) += line;
        };
        options.traceUser = &trace;
        ASSERT_EQ(RunDdmConnectSteps(DdmTarget{&kScripted, &handler, loop}, LoginRequest(settings),
                                     options),
                  SdkError::SUCCESS);
        EXPECT_EQ(handler.address, c.address);
        EXPECT_EQ(trace.find("Connecting to ddm-1 at 10.0.0.5") != std::string::npos,
                  c.address != 0)
            << trace;
    }
    ResetLoginSettings();
}

TEST(DdmConnectRequestTest, TextsAreCutAtAWholeCharacterWithinTheirField) {
    const std::u16string longAscii(150, u'a');
    std::u16string longWide(60, u'\u00e9');  // two bytes each in UTF-8
    const DdmConnectRequest r = MakeDdmConnectRequest(longAscii, longWide, u"p\u20acss", 8443);
    EXPECT_EQ(std::strlen(r.host), 99u);
    EXPECT_EQ(std::strlen(r.userName), 98u);  // 49 whole characters; the 50th would not fit
    EXPECT_STREQ(r.password,
                 "p\xe2\x82\xac"
                 "ss");
    EXPECT_EQ(r.domainName[0], 0);
    EXPECT_EQ(r.use, 1);
    EXPECT_EQ(r.port, 8443);
}

}  // namespace

namespace {

// What refused the login reaches the caller, and is named the same for every front; a refusal
// of the address itself is the procedure's own, never an error left from an earlier attempt.
TEST_F(LoginProcedureTest, TheHandlersErrorNamesTheFailure) {
    static SdkError raised = SdkError::SUCCESS;
    const DomainHandlerCalls calls = [] {
        DomainHandlerCalls c = kScripted;
        c.connect = [](void* h, const char*, const char*) {
            S(h).state = kDomainAddressKnown;  // refused: back where the login started
            return SdkError::SUCCESS;
        };
        c.setAddress = [](void* h, const char*, std::uint16_t, std::uint32_t) {
            return S(h).stuck ? SdkError::INVALIDPARAMETER : SdkError::SUCCESS;
        };
        c.lastError = [](void*) { return raised; };
        return c;
    }();
    const auto attempt = [&](SdkError error, bool refuseAddress, DdmStep* failedStep) {
        raised = error;
        handler = ScriptedHandler{};
        handler.state = kDomainAddressKnown;
        handler.stuck = refuseAddress;
        SdkError handlerError = SdkError::FAULT;
        DdmProcedureOptions options;
        options.limits = limits;
        options.trace = [](void*, const char*) {};
        options.failedStep = failedStep;
        options.handlerError = &handlerError;
        const SdkError status =
            RunDdmConnectSteps(DdmTarget{&calls, &handler, loop},
                               MakeDdmConnectRequest(u"ddm", u"admin", u"secret", 8443), options);
        return ClassifyDdmFailure(status, *failedStep, handlerError);
    };
    const struct {
        SdkError raised;
        DdmFailure failure;
        const char* cause;
    } cases[] = {
        {SdkError::POLICY, DdmFailure::Refused, "login-refused"},
        {SdkError::ACCES, DdmFailure::Untrusted, "ddm-untrusted"},
        {SdkError::TIMEDOUT, DdmFailure::TimedOut, "ddm-timeout"},
        {SdkError::NOTCONN, DdmFailure::LinkFailed, "ddm-link-failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        DdmStep failed = DdmStep::None;
        const DdmFailure failure = attempt(c.raised, false, &failed);
        EXPECT_EQ(failed, DdmStep::Login);
        EXPECT_EQ(failure, c.failure);
        EXPECT_STREQ(DdmFailureCause(failure), c.cause);
        EXPECT_STRNE(DdmFailureText(failure), "");
    }
    DdmStep failed = DdmStep::None;
    EXPECT_EQ(attempt(SdkError::POLICY, true, &failed), DdmFailure::NotFound);
    EXPECT_EQ(failed, DdmStep::Address);
    // The procedure's own ends.
    EXPECT_EQ(ClassifyDdmFailure(SdkError::INTERRUPTED, DdmStep::Login, SdkError::SUCCESS),
              DdmFailure::Cancelled);
    EXPECT_EQ(ClassifyDdmFailure(SdkError::NOTINITIALISED, DdmStep::None, SdkError::SUCCESS),
              DdmFailure::NotStarted);
    EXPECT_EQ(ClassifyDdmFailure(SdkError::SUCCESS, DdmStep::None, SdkError::POLICY),
              DdmFailure::None);
}

}  // namespace
