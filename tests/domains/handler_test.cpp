// The domain handler against the simulated Domain Manager: real HTTPS and a real TLS link on
// loopback, driven by the handler's own loop passes.
#include <gtest/gtest.h>

#include <cstring>

#include "common/ignore_result.h"
#include "domains/tls/key_fingerprint.h"
#include "domains/tls/tls_frame.h"
#include "sim/ddm/ddm_pki.h"
#include "tests/domains/handler_fixture.h"
#include "tests/domains/server_fingerprint.h"

namespace {

using namespace std::chrono_literals;

// Server options that differ from the defaults only in the advertised API version list, given as
// JSON array text, and in the injected fault.
DdmOptions WithVersions(const char* versions, DdmFault fault = DdmFault::None) {
    DdmOptions options;
    options.versions = versions;
    options.fault = fault;
    return options;
}

using DomainHandler = HandlerFixture;

// In raw state 0 each operation returns its listed code and leaves the state at 0. The endpoint
// query answers NOTCONN rather than INVALIDSTATE, and a logout with nothing to end still succeeds.
TEST_F(DomainHandler, RefusesOperationsOutsideTheirStatesAndChangesNothing) {
    std::uint8_t byte = 1;
    char identity[80];
    dante_domain none;
    struct Case {
        const char* what;
        std::function<SdkError()> call;
        SdkError result;
    } idle[] = {
        {"identify", [&] { return dante_domain_handler_identify_ddm(h); }, SdkError::INVALIDSTATE},
        {"connect", [&] { return dante_domain_handler_connect_ddm(h, "u", "p"); },
         SdkError::INVALIDSTATE},
        {"current domain", [&] { return dante_domain_handler_set_current_domain(h, 0); },
         SdkError::INVALIDSTATE},
        {"payload", [&] { return dante_domain_handler_send_payload(h, &byte, 1); },
         SdkError::INVALIDSTATE},
        {"identity",
         [&] { return dante_domain_handler_get_server_identity(h, identity, sizeof identity); },
         SdkError::INVALIDSTATE},
        {"endpoint", [&] { return dante_domain_handler_endpoint(h, false, nullptr, nullptr); },
         SdkError::NOTCONN},
        {"logout", [&] { return dante_domain_handler_disconnect_ddm(h); }, SdkError::SUCCESS},
        {"no such domain", [&] { return dante_domain_handler_domain_with_number(h, 1, &none); },
         SdkError::NOTFOUND},
    };
    for (const Case& c : idle) {
        EXPECT_EQ(c.call(), c.result) << c.what;
        EXPECT_EQ(dante_domain_handler_get_state(h), 0) << c.what;
    }
    // The failed lookup still wrote the caller's struct: its number reads 0.
    EXPECT_EQ(none.number, 0);
    // Refused addresses are only recorded: the call itself succeeds.
    EXPECT_EQ(dante_domain_handler_set_ddm_address(h, nullptr, 1), SdkError::SUCCESS);
    // A null host is refused without a state change, and the refusal shows only in the recorded
    // outcome.
    EXPECT_EQ(dante_domain_handler_get_state(h), 0);
    EXPECT_EQ(dante_domain_handler_get_outcome(h).error, SdkError::INVALIDPARAMETER);
    EXPECT_EQ(dante_domain_handler_set_ddm_address(h, "ddm.example", 1), SdkError::SUCCESS);
    // A usable host moves the public state to address known, and the outcome then carries the
    // state-change flag alone.
    EXPECT_EQ(dante_domain_handler_get_public_state(h), kDomainAddressKnown);
    EXPECT_EQ(dante_domain_handler_get_outcome(h).flags, kDomainEventStateChanged);
    // Knowing an address is not enough to choose a domain; that needs a login.
    EXPECT_EQ(dante_domain_handler_set_current_domain(h, 0), SdkError::INVALIDSTATE);
    // Events raised by operations are theirs: none reached the callback.
    EXPECT_TRUE(events.empty());
    // Before any login the list holds the ad-hoc entry alone.
    EXPECT_EQ(domainNames(), std::vector<std::string>{"<ad-hoc>"});
}

TEST_F(DomainHandler, PortZeroMeans8999AndAFailedIdentifyReturnsToTheAddress) {
    EXPECT_EQ(dante_domain_handler_set_ddm_address(h, "127.0.0.1", 0), SdkError::SUCCESS);
    char host[16];
    std::uint16_t port = 0;
    ASSERT_EQ(dante_domain_handler_get_ddm_address(h, host, sizeof host, &port), SdkError::SUCCESS);
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_EQ(port, 8999);
    EXPECT_EQ(dante_domain_handler_get_ddm_address(h, host, 9, &port), SdkError::TRUNCATED);
    // Capture starts before the identify so that the debug line naming the request URL is
    // collected.
    testing::internal::CaptureStderr();
    ASSERT_EQ(dante_domain_handler_identify_ddm(h), SdkError::SUCCESS);
    // Identify sets its public state at once, before any loop pass.
    EXPECT_EQ(dante_domain_handler_get_public_state(h), kDomainIdentifying);
    // Nothing listens on 8999, so the connection is refused and the raw state falls back to 2, the
    // address state.
    const bool back = runUntilState(2);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(back) << log;
    // The URL is built with 8999, which shows that port 0 was replaced.
    EXPECT_NE(log.find("https://127.0.0.1:8999/dapi"), std::string::npos) << log;
    const DomainEvent e = takeEvents();
    EXPECT_EQ(e.flags, kDomainEventError | kDomainEventStateChanged);
    EXPECT_EQ(e.error, SdkError::CONNREFUSED);
}

// The same login runs against a server for each API version, each time with a fresh server and
// counters taken just before the connect.
TEST_F(DomainHandler, LoginShowsPublicStateFiveUntilTheListIsActiveWithEitherApiVersion) {
    for (const char* versions : {R"(["v1"])", R"(["v2"])"}) {
        SCOPED_TRACE(versions);
        // Version 1 names a service host that does not resolve: only the port is used, with
        // the handler's own host.
        startServer(WithVersions(versions));
        // Cleared so that only the states of this pass's login are compared.
        publicStates.clear();
        EXPECT_EQ(dante_domain_handler_set_ddm_address(h, "127.0.0.1", server->httpsPort()),
                  SdkError::SUCCESS);
        // The done test holds at once, so no loop pass runs; this only records the public state
        // after the address was set, the 2 that starts the expected sequence.
        runUntil([] { return true; });
        // Taken before the connect, so the deltas below exclude messages from the previous pass.
        const DomainHandlerCounters before = dante_domain_handler_counters(h);
        ASSERT_EQ(dante_domain_handler_connect_ddm(h, "admin", "secret"), SdkError::SUCCESS);
        ASSERT_TRUE(runUntilState(9));
        // Public 2 before the connect, 5 while logging in, 6 once the raw state reaches 9.
        EXPECT_EQ(publicStates, (std::vector<int>{2, 5, 6}));
        EXPECT_EQ(domainNames(), (std::vector<std::string>{"<ad-hoc>", "Studio A", "Studio B"}));
        EXPECT_EQ(currentNumber(), kDanteAdHocDomainNumber);
        std::uint32_t address = 0;
        std::uint16_t port = 0;
        ASSERT_EQ(dante_domain_handler_endpoint(h, false, &address, &port), SdkError::SUCCESS);
        EXPECT_EQ(address, 0x7F000001u);
        EXPECT_EQ(port, server->linkPort());
        EXPECT_EQ(dante_domain_handler_connected(h), 2);
        // The server side is checked from its own statistics: one opening and one accepted token.
        ASSERT_TRUE(server->link().waitFor(
            [](const DdmLinkStats& s) { return s.openings == 1 && s.tokensAccepted == 1; }, 5s));
        const DomainHandlerCounters counters = dante_domain_handler_counters(h);
        EXPECT_EQ(counters.messagesSent - before.messagesSent, 2u);  // opening and token
        EXPECT_EQ(counters.messagesReceived - before.messagesReceived, 1u);
        IgnoreResult(dante_domain_handler_disconnect_ddm(h), "the link may be down already");
        // Destroying the server ends this pass; the next pass starts a new one on a new port.
        server.reset();
    }
    // Four connected changes over the two logins and their logouts.
    EXPECT_EQ(connectedChanges, 4);
}

TEST_F(DomainHandler, IdentifiesThenLogsInAndTellsTheServerIdentity) {
    startServer();
    char identity[64];
    EXPECT_EQ(dante_domain_handler_set_ddm_address(h, "127.0.0.1", server->httpsPort()),
              SdkError::SUCCESS);
    ASSERT_EQ(dante_domain_handler_identify_ddm(h), SdkError::SUCCESS);
    // Raw state 4 is reached by identification alone, with no credentials.
    ASSERT_TRUE(runUntilState(4));
    // Identification raises only a state change, with no error.
    EXPECT_EQ(takeEvents().flags, kDomainEventStateChanged);
    EXPECT_EQ(dante_domain_handler_get_public_state(h), kDomainIdentified);
    ASSERT_EQ(dante_domain_handler_get_server_identity(h, identity, sizeof identity),
              SdkError::SUCCESS);
    // The identity given is the fingerprint of the simulated server's key.
    EXPECT_EQ(identity, ServerFingerprint());
    // A 20-byte buffer is too short for the fingerprint: the call gives TRUNCATED and leaves an
    // empty string, not a cut one.
    EXPECT_EQ(dante_domain_handler_get_server_identity(h, identity, 20), SdkError::TRUNCATED);
    EXPECT_EQ(identity[0], 0);

    ASSERT_EQ(dante_domain_handler_connect_ddm(h, "admin", "secret"), SdkError::SUCCESS);
    // A connect from the identified state moves to logging in at once.
    EXPECT_EQ(dante_domain_handler_get_public_state(h), kDomainLoggingIn);
    ASSERT_TRUE(runUntilState(9));
    // The identity stays readable after the login completes.
    ASSERT_EQ(dante_domain_handler_get_server_identity(h, identity, sizeof identity),
              SdkError::SUCCESS);
    EXPECT_EQ(identity, ServerFingerprint());
}

// Identification, the login's pin and the link's pin all take the server's own certificate,
// also when the server sends its issuer after it; each API version pins the link its own way.
TEST_F(DomainHandler, AServerThatSendsItsChainLogsInAsOneThatSendsItsCertificateAlone) {
    for (const char* versions : {R"(["v1"])", R"(["v2"])"}) {
        for (const bool sendChain : {false, true}) {
            // The trace names the API version and whether the issuer follows the leaf, so a
            // failure shows which of the four runs it was.
            SCOPED_TRACE(std::string(versions) + (sendChain ? " leaf then CA" : " leaf alone"));
            DdmOptions options = WithVersions(versions);
            options.sendChain = sendChain;
            startServer(options);
            testing::internal::CaptureStderr();
            const bool in = login();
            const std::string log = testing::internal::GetCapturedStderr();
            EXPECT_TRUE(in) << log;
            char identity[64] = {};
            EXPECT_EQ(dante_domain_handler_get_server_identity(h, identity, sizeof identity),
                      SdkError::SUCCESS);
            EXPECT_EQ(identity, ServerFingerprint());
            // Each new server sees exactly one accepted token, so the link's pin also took the
            // certificate.
            EXPECT_EQ(server->link().stats().tokensAccepted, 1u);
            IgnoreResult(dante_domain_handler_disconnect_ddm(h), "the link may be down already");
            server.reset();
        }
    }
}

// A Domain Manager found by multicast DNS is reached at the address the discovery gave, under a
// name the system resolver does not know ("invalid" is never resolved); its name stays what
// the handler reports and logs. Without an address the name is resolved, as a typed one is.
TEST_F(DomainHandler, AFoundDomainManagerIsReachedAtItsAddressUnderItsName) {
    // A nonzero address is the one discovery supplied and is used as is; an address of 0 leaves
    // the name to be resolved.
    struct Case {
        const char* host;
        std::uint32_t address;
    } cases[] = {{"ddm-unresolvable.invalid", 0x7F000001u}, {"localhost", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        startServer();
        // Host, port and address are set together, in place of the address-only setter.
        ASSERT_EQ(dante_domain_handler_set_ddm_endpoint(h, c.host, server->httpsPort(), c.address),
                  SdkError::SUCCESS);
        testing::internal::CaptureStderr();
        ASSERT_EQ(dante_domain_handler_connect_ddm(h, "admin", "secret"), SdkError::SUCCESS);
        // Waiting for 9 or 2 ends a failed login early rather than at the ten-second bound.
        const bool in = runUntil([&] {
            const int s = dante_domain_handler_get_state(h);
            return s == 9 || s == 2;
        });
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(in);
        EXPECT_EQ(dante_domain_handler_get_state(h), 9) << log;
        // The logged URL carries the name, not the dotted address.
        EXPECT_NE(log.find("https://" + std::string(c.host) + ":"), std::string::npos) << log;
        char host[64];
        std::uint16_t port = 0;
        ASSERT_EQ(dante_domain_handler_get_ddm_address(h, host, sizeof host, &port),
                  SdkError::SUCCESS);
        // The reported host is the name given, even when the address came with it.
        EXPECT_STREQ(host, c.host);
        std::uint32_t linkAddress = 0;
        ASSERT_EQ(dante_domain_handler_endpoint(h, false, &linkAddress, &port), SdkError::SUCCESS);
        // Both cases end on the loopback link, whether the address was given or resolved.
        EXPECT_EQ(linkAddress, 0x7F000001u);
        EXPECT_EQ(port, server->linkPort());
        IgnoreResult(dante_domain_handler_disconnect_ddm(h), "the link may be down already");
        server.reset();
    }
}

// A refusal by the server (an HTTP 401 fault under v1) and a wrong password (under v2) end the
// same way: raw state 2, a POLICY error and the unauthorised log line.
TEST_F(DomainHandler, RejectedLoginEndsAtTheAddressWithPolicy) {
    struct Case {
        const char* versions;
        DdmFault fault;
        const char* password;
    } cases[] = {{R"(["v1"])", DdmFault::Http401, "secret"},
                 {R"(["v2"])", DdmFault::None, "wrong"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.versions);
        startServer(WithVersions(c.versions, c.fault));
        testing::internal::CaptureStderr();
        const bool in = login("admin", c.password);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(in);
        EXPECT_EQ(dante_domain_handler_get_state(h), 2);
        const DomainEvent e = takeEvents();
        EXPECT_TRUE(e.flags & kDomainEventError);
        EXPECT_EQ(e.error, SdkError::POLICY);
        EXPECT_NE(log.find("Request Unauthorised.\n"), std::string::npos) << log;
        // No link connection is ever attempted after a refused login.
        EXPECT_EQ(server->link().stats().connections, 0u);
        server.reset();
    }
}

TEST_F(DomainHandler, CurrentDomainFollowsChoiceAndList) {
    startServer();
    ASSERT_TRUE(login());
    // Login events are dropped so that only those of the domain choices are checked.
    takeEvents();
    // An unknown number is refused with NOTFOUND and leaves the current domain alone.
    EXPECT_EQ(dante_domain_handler_set_current_domain(h, 99), SdkError::NOTFOUND);
    ASSERT_EQ(dante_domain_handler_set_current_domain(h, 2), SdkError::SUCCESS);
    // A chosen domain is reported in the outcome, and the callback for current changes runs once.
    EXPECT_EQ(dante_domain_handler_get_outcome(h).flags, kDomainEventCurrentChanged);
    EXPECT_EQ(currentNumber(), 2);
    EXPECT_EQ(currentChanges, 1);
    std::uint8_t id[16];
    std::uint32_t flags = 0;
    std::uint32_t access = 0;
    // The summary fills the 16 id bytes, the flags and the access word of the current domain; only
    // the first id byte is checked here.
    dante_domain_handler_domain_summary(h, id, &flags, &access);
    EXPECT_EQ(id[0], 0xB2);
    EXPECT_EQ(flags, 2u);            // no extra flags from the Domain Manager beyond 0x4
    EXPECT_EQ(access, 0xE0000001u);  // level 3, no access block

    // Studio B's level changes: same domain, so no event, but its users are told.
    DdmDomain a = DdmOptions().domains[0];
    DdmDomain b = DdmOptions().domains[1];
    b.level = 2;
    // A partial list whose first and last numbers are both 2 carries only Studio B, now at level
    // 2.
    server->link().sendDomainList({b}, DdmListShape{true, 2, 2, false});
    // The current-domain callback runs a second time while the current number stays 2.
    ASSERT_TRUE(runUntil([&] { return currentChanges == 2; }));
    EXPECT_EQ(currentNumber(), 2);
    // The access word follows the new level, down to 0x1.
    EXPECT_EQ(dante_domain_handler_current_access(h), 0x1u);
    // Only a list change is raised, since the current domain is the same one.
    EXPECT_EQ(takeEvents().flags, kDomainEventListChanged);

    // A full list without Studio B: the ad-hoc domain becomes current.
    server->link().sendDomainList({a});
    // Waits for the first event that the full list raises.
    ASSERT_TRUE(runUntil([&] { return !events.empty(); }));
    EXPECT_EQ(takeEvents().flags, kDomainEventCurrentChanged | kDomainEventListChanged);
    EXPECT_EQ(currentNumber(), kDanteAdHocDomainNumber);
    // Studio B is gone from the list, and the ad-hoc entry stays first.
    EXPECT_EQ(domainNames(), (std::vector<std::string>{"<ad-hoc>", "Studio A"}));

    // Number 0 is always accepted: no current domain at all.
    ASSERT_EQ(dante_domain_handler_set_current_domain(h, 0), SdkError::SUCCESS);
    dante_domain_handler_domain_summary(h, id, &flags, &access);
    // With no current domain at all the summary reads flags 5 and access 0x1FFFFFFF.
    EXPECT_EQ(flags, 5u);
    EXPECT_EQ(access, 0x1FFFFFFFu);
}

TEST_F(DomainHandler, LeavingTheConnectedStateLeavesOnlyTheAdHocDomain) {
    startServer();
    // Logout: the operation's events are its own, the callback hears nothing.
    ASSERT_TRUE(login());
    // Choosing domain 1 gives the logout a current domain to drop, so its outcome includes a
    // current change.
    ASSERT_EQ(dante_domain_handler_set_current_domain(h, 1), SdkError::SUCCESS);
    // Cleared so that an empty event list after the logout proves the callback heard nothing.
    events.clear();
    ASSERT_EQ(dante_domain_handler_disconnect_ddm(h), SdkError::SUCCESS);
    EXPECT_EQ(dante_domain_handler_get_state(h), 2);
    EXPECT_EQ(dante_domain_handler_get_outcome(h).flags,
              kDomainEventStateChanged | kDomainEventListChanged | kDomainEventCurrentChanged);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(domainNames(), std::vector<std::string>{"<ad-hoc>"});
    EXPECT_EQ(currentNumber(), kDanteAdHocDomainNumber);

    // A logout while no link runs (identified only) must not hide the loss of a later link.
    ASSERT_EQ(dante_domain_handler_identify_ddm(h), SdkError::SUCCESS);
    // Identification alone reaches raw state 4, with no link running.
    ASSERT_TRUE(runUntilState(4));
    ASSERT_EQ(dante_domain_handler_disconnect_ddm(h), SdkError::SUCCESS);
    EXPECT_EQ(dante_domain_handler_get_state(h), 2);

    // A lost link, after logging in again from the known address.
    ASSERT_EQ(dante_domain_handler_connect_ddm(h, "admin", "secret"), SdkError::SUCCESS);
    ASSERT_TRUE(runUntilState(9));
    takeEvents();
    // Stopping the server drops the link from its side, with no logout.
    server->stop();
    ASSERT_TRUE(runUntilState(2));
    const DomainEvent e = takeEvents();
    EXPECT_EQ(e.flags, kDomainEventError | kDomainEventStateChanged | kDomainEventListChanged);
    // The lost link is reported as NOTCONN.
    EXPECT_EQ(e.error, SdkError::NOTCONN);
    EXPECT_EQ(domainNames(), std::vector<std::string>{"<ad-hoc>"});
    // Two logins, each bringing a link up and then losing it, give four connected changes.
    EXPECT_EQ(connectedChanges, 4);
}

TEST_F(DomainHandler, KeepaliveGoesOutOnlyAfterAFullPeriodWithoutSends) {
    startServer();
    ASSERT_TRUE(login());
    const std::uint8_t payload[] = {1, 2, 3};
    // The first payload goes out 100 s after login, which restarts the quiet period.
    advanceClock(100s);
    ASSERT_EQ(dante_domain_handler_send_payload(h, payload, sizeof payload), SdkError::SUCCESS);
    advanceClock(100s);  // 200 s after login, 100 s after the send
    // One pass lets the handler see the clock at 200 s; the send at 100 s keeps a keepalive from
    // going out.
    IgnoreResult(processOnce(loop),
                 "a failed pass reports itself; the loop's own bound ends the wait");
    ASSERT_EQ(dante_domain_handler_send_payload(h, payload, sizeof payload), SdkError::SUCCESS);
    ASSERT_TRUE(server->link().waitFor([](const DdmLinkStats& s) { return s.payloads == 2; }, 5s));
    // Neither pass so far has produced a keepalive.
    EXPECT_EQ(server->link().stats().keepalives, 0u);

    // Now 121 s pass with no send after the second payload, at 200 s.
    advanceClock(121s);
    ASSERT_TRUE(runUntil([&] { return server->link().stats().keepalives == 1; }));
    // Five messages out: the opening, the token, two payloads and one keepalive.
    EXPECT_EQ(dante_domain_handler_counters(h).messagesSent, 5u);
}

TEST_F(DomainHandler, ReceivedPayloadsReachTheCallbackOnlyWhileConnected) {
    startServer();
    ASSERT_TRUE(login());
    server->link().send(kTlsMessagePayload, {4, 5, 6});
    server->link().send(7, {1});  // a type nobody uses: counted, then ignored
    // Three received: the domain list from the login, the payload and the type-7 message.
    ASSERT_TRUE(runUntil([&] { return dante_domain_handler_counters(h).messagesReceived == 3; }));
    // Only the payload type reaches the callback, with its bytes intact.
    EXPECT_EQ(payloads, (std::vector<std::vector<std::uint8_t>>{{4, 5, 6}}));
}

TEST_F(DomainHandler, ADomainManagerThatGoesQuietIsGivenUp) {
    struct Case {
        DdmFault fault;
        int stuckIn;
        SdkError error;
        const char* log;
    } cases[] = {
        // The link never completes: the link's own bound ends it.
        {DdmFault::SilentLink, 7, SdkError::NOTCONN, "Handshake failed"},
        // The link stands and the token is taken, but no usable list ever comes.
        {DdmFault::NoDomainList, 8, SdkError::TIMEDOUT, "No domain list"},
        {DdmFault::GarbageList, 8, SdkError::TIMEDOUT, "Failed to read domain list packet."},
    };
    EXPECT_EQ(dante_domain_handler_set_timeouts(h, 300, 0), SdkError::SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(DdmFaultName(c.fault));
        startServer(WithVersions(R"(["v2"])", c.fault));
        testing::internal::CaptureStderr();
        EXPECT_EQ(dante_domain_handler_set_ddm_address(h, "127.0.0.1", server->httpsPort()),
                  SdkError::SUCCESS);
        ASSERT_EQ(dante_domain_handler_connect_ddm(h, "admin", "secret"), SdkError::SUCCESS);
        // First the handler must reach the state where it hangs: 7 for the silent link, 8 for the
        // missing or unusable list.
        bool stuck = runUntilState(c.stuckIn);
        // In state 8 only the skewed clock ends the wait, so the time-out is checked on both sides
        // of ten seconds.
        if (c.stuckIn == 8) {
            stuck = stuck && server->link().waitFor(
                                 [](const DdmLinkStats& s) { return s.tokensAccepted == 1; }, 5s);
            // The garbage must have arrived (and been refused) before the clock moves on.
            if (c.fault == DdmFault::GarbageList)
                stuck = stuck && runUntil([&] {
                            return dante_domain_handler_counters(h).messagesReceived == 1;
                        });
            // Nine seconds are not enough to give up; ten are.
            advanceClock(9s);
            IgnoreResult(processOnce(loop),
                         "a failed pass reports itself; the loop's own bound ends the wait");
            stuck = stuck && dante_domain_handler_get_state(h) == 8;
            // Two more seconds make eleven, past the ten-second bound.
            advanceClock(2s);
        }
        const bool gaveUp = runUntilState(2);
        const std::string log = testing::internal::GetCapturedStderr();
        // Both the stuck state and the giving up must hold; the captured log is printed on
        // failure.
        ASSERT_TRUE(stuck && gaveUp) << log;
        const DomainEvent e = takeEvents();
        EXPECT_EQ(e.error, c.error);
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        // The handler let go of the link (the silent server never notices: it never reads).
        if (c.fault != DdmFault::SilentLink) {
            EXPECT_TRUE(
                server->link().waitFor([](const DdmLinkStats& s) { return s.open == 0; }, 5s));
        }
        server.reset();
    }
}

}  // namespace
