// The TLS link against the simulated Domain Manager's link server, over real TLS on loopback.
#include <gtest/gtest.h>

#include <algorithm>

#include "domains/tls/key_fingerprint.h"
#include "domains/tls/tls_frame.h"
#include "sim/ddm/ddm_pki.h"
#include "sim/ddm/ddm_server.h"
#include "sim/ddm/domain_list_builder.h"
#include "tests/domains/link_fixture.h"
#include "tests/domains/server_fingerprint.h"

namespace {

using namespace std::chrono_literals;

// Starts a simulated Domain Manager with the given fault and chain choice; a failed start marks
// the test failed but the server is still returned.
std::unique_ptr<DdmServer> StartServer(DdmFault fault = DdmFault::None, bool sendChain = false) {
    DdmOptions options;
    options.fault = fault;
    options.sendChain = sendChain;
    auto server = std::make_unique<DdmServer>(options);
    std::string error;
    EXPECT_TRUE(server->start(&error)) << error;
    return server;
}

// The opening message with four zero bytes, then the token; after both the server answers with the
// domain list.
void PresentToken(TlsLink* link, const std::string& token) {
    const std::uint8_t zeros[4] = {};
    EXPECT_EQ(tls_link_send(link, kTlsMessageOpening, zeros, sizeof zeros), SdkError::SUCCESS);
    EXPECT_EQ(tls_link_send(link, kTlsMessageToken, token.data(), token.size()), SdkError::SUCCESS);
}

TEST(TlsLink, SessionCarriesMessagesBothWaysAndDisconnectReportsClosedAtOnce) {
    auto server = StartServer();
    std::vector<std::uint8_t> relayed;
    server->link().setPayloadHook([&](const std::vector<std::uint8_t>& p) { relayed = p; });
    LinkFixture f;
    ASSERT_EQ(f.caResult, SdkError::SUCCESS);
    // The fixture's link starts in state 1, the state it returns to after every close below.
    ASSERT_EQ(tls_link_state(f.link), 1);
    // Nothing stands yet: dropped, never sent later.
    const std::uint8_t early[] = {9, 9};
    // The call still reports success; the server counting exactly one payload later shows these
    // bytes never went out.
    EXPECT_EQ(tls_link_send(f.link, kTlsMessagePayload, early, sizeof early), SdkError::SUCCESS);
    ASSERT_EQ(tls_link_set_pinned_public_key(f.link, ServerFingerprint().c_str()),
              SdkError::SUCCESS);

    // Connecting is reported before the call returns; Connected comes only from turning the loop.
    ASSERT_EQ(tls_link_connect(f.link, "127.0.0.1", server->linkPort()), SdkError::SUCCESS);
    EXPECT_EQ(f.events, std::vector<int>{kTlsLinkConnecting});
    ASSERT_TRUE(f.waitForEvent(kTlsLinkConnected));
    EXPECT_EQ(tls_link_state(f.link), 3);
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    ASSERT_EQ(tls_link_endpoint(f.link, false, &address, &port), SdkError::SUCCESS);
    EXPECT_EQ(address, 0x7F000001u);
    EXPECT_EQ(port, server->linkPort());

    PresentToken(f.link, DdmOptions().token);
    ASSERT_TRUE(f.waitForMessages(1));
    // The first message after the token is the domain list, byte for byte as the builder makes it
    // for the default domains.
    EXPECT_EQ(f.messages[0].type, kTlsMessageDomainList);
    EXPECT_EQ(f.messages[0].payload, BuildDomainList(DdmOptions().domains));

    const std::uint8_t payload[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(tls_link_send(f.link, kTlsMessageKeepalive, nullptr, 0), SdkError::SUCCESS);
    EXPECT_EQ(tls_link_send(f.link, kTlsMessagePayload, payload, sizeof payload),
              SdkError::SUCCESS);
    // Keepalives and payloads are counted apart on the server; the wait needs both.
    ASSERT_TRUE(server->link().waitFor(
        [](const DdmLinkStats& s) { return s.payloads == 1 && s.keepalives == 1; }, 5s));
    EXPECT_EQ(relayed, std::vector<std::uint8_t>(payload, payload + sizeof payload));
    EXPECT_EQ(server->link().stats().openings, 1u);

    // A message the server starts reaches the client as the second message.
    server->link().send(kTlsMessagePayload, {7, 8});
    ASSERT_TRUE(f.waitForMessages(2));
    EXPECT_EQ(f.messages[1].type, kTlsMessagePayload);
    EXPECT_EQ(f.messages[1].payload, (std::vector<std::uint8_t>{7, 8}));

    EXPECT_EQ(tls_link_disconnect(f.link), SdkError::SUCCESS);
    // Closed is checked without turning the loop, so disconnect reports it before returning.
    EXPECT_EQ(f.events.back(), kTlsLinkClosed);
    EXPECT_EQ(tls_link_state(f.link), 1);
    // With no link up, neither end can be asked for.
    EXPECT_EQ(tls_link_endpoint(f.link, true, &address, &port), SdkError::NOTCONN);
    // The server side sees the close only later, hence the wait.
    ASSERT_TRUE(server->link().waitFor([](const DdmLinkStats& s) { return s.open == 0; }, 5s));

    // A configured link connects again.
    f.events.clear();
    // The link is reused as it stands, without setting the pin again.
    ASSERT_EQ(tls_link_connect(f.link, "127.0.0.1", server->linkPort()), SdkError::SUCCESS);
    ASSERT_TRUE(f.waitForEvent(kTlsLinkConnected));
}

// Chain verification against the one trusted authority decides; a pin must in addition match
// the server's own key (never another certificate of the chain it sends); the name in the
// certificate plays no part.
TEST(TlsLink, TrustAndPinDecideTheHandshake) {
    // A key and certificate outside the server's chain, giving a pin that must never match.
    KeyPtr stranger = NewKey();
    X509Ptr strangerCert = IssueCertificate(stranger.get(), "stranger", nullptr, true);
    const std::string otherPin = KeyFingerprintOf(strangerCert.get());
    std::string error;
    const X509Ptr ca = LoadCertificate(DdmServer::DefaultCaFile(), &error);
    ASSERT_TRUE(ca) << error;
    // The authority's own key pin: its certificate is in the chain the server can send, but it is
    // not the server's key, so it must fail.
    const std::string caPin = KeyFingerprintOf(ca.get());
    struct Case {
        const char* what;
        DdmFault fault;
        bool sendChain;
        std::string pin;
        const char* host;
        bool connects;
    } cases[] = {
        {"no pin, trusted chain", DdmFault::None, false, "", "127.0.0.1", true},
        {"pin of the server's key", DdmFault::None, false, ServerFingerprint(), "127.0.0.1", true},
        {"leaf then CA, pin of the server's key", DdmFault::None, true, ServerFingerprint(),
         "127.0.0.1", true},
        {"leaf then CA, pin of the CA's key", DdmFault::None, true, caPin, "127.0.0.1", false},
        {"name in certificate is not the host", DdmFault::None, false, "", "localhost", true},
        {"pin of another key", DdmFault::None, false, otherPin, "127.0.0.1", false},
        {"valid chain, key not the pinned one", DdmFault::WrongKey, false, ServerFingerprint(),
         "127.0.0.1", false},
        {"untrusted authority", DdmFault::WrongCa, false, "", "127.0.0.1", false},
        {"untrusted authority sent along", DdmFault::WrongCa, true, "", "127.0.0.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh server per case, since fault and chain differ.
        auto server = StartServer(c.fault, c.sendChain);
        LinkFixture f;
        ASSERT_EQ(tls_link_set_pinned_public_key(f.link, c.pin.c_str()), SdkError::SUCCESS);
        testing::internal::CaptureStderr();
        // connect returns success in every case; the verdict shows only in the second event.
        EXPECT_EQ(tls_link_connect(f.link, c.host, server->linkPort()), SdkError::SUCCESS);
        ASSERT_TRUE(f.driver.runUntil([&] { return f.events.size() >= 2; }));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(f.events[1], c.connects ? kTlsLinkConnected : kTlsLinkClosed);
        if (!c.connects) {
            EXPECT_NE(log.find("Handshake failed: "), std::string::npos) << log;
            // A refused handshake leaves the link back in state 1, ready to connect again.
            EXPECT_EQ(tls_link_state(f.link), 1);
        }
    }
}

// A Domain Manager that leaves Nagle's algorithm on sends the second of two small answers only
// once the first is acknowledged; a delayed acknowledgement (40 ms at the least on Linux) would
// then hold every exchange. The link acknowledges what it reads at once.
TEST(TlsLink, AServerThatKeepsNaglesAlgorithmAnswersEachRequestWithoutAWait) {
    DdmOptions options;
    // The server keeps Nagle's algorithm on its sockets.
    options.nagle = true;
    DdmServer server(options);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    // Each request is answered as the relays answer: two small messages in a row.
    server.link().setSessionHooks(
        [&server](std::uint64_t session, const std::vector<std::uint8_t>& request) {
            // Echo of the request, then a one-byte message: two small writes back to back, the
            // pattern Nagle's algorithm holds.
            server.link().sendTo(session, kTlsMessagePayload, request);
            server.link().sendTo(session, kTlsMessagePayload, {0xA5});
        },
        nullptr);
    LinkFixture f;
    ASSERT_EQ(tls_link_connect(f.link, "127.0.0.1", server.linkPort()), SdkError::SUCCESS);
    ASSERT_TRUE(f.waitForEvent(kTlsLinkConnected));
    PresentToken(f.link, options.token);
    ASSERT_TRUE(f.waitForMessages(1));  // the domain list
    std::vector<double> ms;
    // Each exchange sends its index as a one-byte payload, so the echo tells whose reply arrived.
    for (std::uint8_t i = 0; i < 15; ++i) {
        // Message count before the send; the exchange ends when both replies have come.
        const std::size_t before = f.messages.size();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(tls_link_send(f.link, kTlsMessagePayload, &i, 1), SdkError::SUCCESS);
        ASSERT_TRUE(f.waitForMessages(before + 2));
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        EXPECT_EQ(f.messages[before].payload, std::vector<std::uint8_t>{i});
    }
    // Sorted so the first entry is the fastest and the middle one the median printed on failure.
    std::sort(ms.begin(), ms.end());
    // Held by delayed acknowledgements, every exchange takes 40 ms or more (the kernel's least
    // delay); unheld, about a millisecond. A busy or instrumented build can slow any number of
    // exchanges, but not below that floor, so the fastest one tells the two apart.
    EXPECT_LT(ms.front(), 35.0) << "fastest " << ms.front() << " ms, median " << ms[ms.size() / 2]
                                << " ms, slowest " << ms.back();
}

// A frame breaking the header rules makes the link log why and close.
TEST(TlsLink, ServerFramesThatBreakTheRulesEndTheLink) {
    struct Case {
        const char* what;
        DdmFault fault;
        std::vector<std::uint8_t> raw;  // sent after the token was taken
        const char* logged;
    } cases[] = {
        {"our own sync word",
         DdmFault::BadSync,
         {},
         "Bad Sync String (expected=3105503013, received=3105503014)."},
        {"length beyond the limit",
         DdmFault::None,
         {0xB9, 0x1A, 0x37, 0x25, 0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0xFF},
         "Message too large (limit=1048576, received=4294967295)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = StartServer(c.fault);
        LinkFixture f;
        EXPECT_EQ(tls_link_connect(f.link, "127.0.0.1", server->linkPort()), SdkError::SUCCESS);
        ASSERT_TRUE(f.waitForEvent(kTlsLinkConnected));
        testing::internal::CaptureStderr();
        PresentToken(f.link, DdmOptions().token);
        // The raw frame goes only after the domain list arrived, so one good message comes before
        // it; with BadSync the fault alone breaks the rules and no raw frame is needed.
        if (!c.raw.empty()) {
            ASSERT_TRUE(f.waitForMessages(1));
            server->link().sendRaw(c.raw);
        }
        const bool closed = f.waitForEvent(kTlsLinkClosed);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(closed);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        // The domain list is delivered only in the raw case; with a bad sync nothing reaches the
        // client.
        EXPECT_EQ(f.messages.size(), c.raw.empty() ? 0u : 1u);
        EXPECT_EQ(tls_link_state(f.link), 1);
    }
}

TEST(TlsLink, ConnectionFailuresEndInClosed) {
    auto closer = StartServer(DdmFault::CloseAfterHandshake);
    auto silent = StartServer(DdmFault::Silent);  // its HTTPS port accepts and says nothing
    // A port nobody listens on: take a free one and give it back.
    std::uint16_t refusing;
    {
        auto gone = StartServer();
        refusing = gone->linkPort();
    }
    struct Case {
        const char* what;
        std::uint16_t port;
        const char* logged;
    } cases[] = {
        {"closed right after the handshake", closer->linkPort(), ""},
        {"accepted and silent", silent->httpsPort(), "Handshake failed: Connection timed out"},
        {"refused", refusing, "Connect failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkFixture f;
        // A bound of 300 on the connect attempt makes the silent case end in a timeout instead of
        // waiting on.
        EXPECT_EQ(tls_link_set_connect_timeout(f.link, 300), SdkError::SUCCESS);
        testing::internal::CaptureStderr();
        EXPECT_EQ(tls_link_connect(f.link, "127.0.0.1", c.port), SdkError::SUCCESS);
        const bool closed = f.waitForEvent(kTlsLinkClosed);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(closed);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(tls_link_state(f.link), 1);
    }
}

TEST(TlsLink, CallsOutsideTheirStatesDoNothing) {
    auto silent = StartServer(DdmFault::Silent);
    auto server = StartServer();

    // A link made with nullptr stays in state 0, where connect is refused.
    TlsLink* bare = tls_link_new(nullptr);
    EXPECT_EQ(tls_link_connect(bare, "127.0.0.1", server->linkPort()), SdkError::INVALIDSTATE);
    EXPECT_EQ(tls_link_state(bare), 0);
    // Text that is not a certificate and a pin not in the sha256// form are both refused with
    // FAULT, also on this link.
    EXPECT_EQ(tls_link_set_certificate_authority(bare, "not a certificate"), SdkError::FAULT);
    EXPECT_EQ(tls_link_set_pinned_public_key(bare, "md5//abc"), SdkError::FAULT);
    tls_link_delete(bare);
    // A null link is a parameter error, not a state error.
    EXPECT_EQ(tls_link_connect(nullptr, "h", 1), SdkError::INVALIDPARAMETER);

    LinkFixture f;
    // Disconnect while idle is refused and reports no event.
    EXPECT_EQ(tls_link_disconnect(f.link), SdkError::INVALIDSTATE);  // state 1
    EXPECT_TRUE(f.events.empty());
    // The silent HTTPS port takes the TCP connection but never answers the handshake, which holds
    // the link in state 2.
    EXPECT_EQ(tls_link_connect(f.link, "127.0.0.1", silent->httpsPort()),
              SdkError::SUCCESS);  // stays connecting
    EXPECT_EQ(tls_link_state(f.link), 2);
    // While connecting, a second connect and a new authority are both refused.
    EXPECT_EQ(tls_link_connect(f.link, "127.0.0.1", server->linkPort()), SdkError::INVALIDSTATE);
    EXPECT_EQ(tls_link_set_certificate_authority(f.link, ddm_builtin_certificate_authority()),
              SdkError::INVALIDSTATE);
    EXPECT_EQ(tls_link_disconnect(f.link), SdkError::SUCCESS);
    // Disconnect from connecting still ends with Closed.
    EXPECT_EQ(f.events, (std::vector<int>{kTlsLinkConnecting, kTlsLinkClosed}));

    EXPECT_EQ(tls_link_connect(f.link, "127.0.0.1", server->linkPort()), SdkError::SUCCESS);
    ASSERT_TRUE(f.waitForEvent(kTlsLinkConnected));
    EXPECT_EQ(tls_link_connect(f.link, "127.0.0.1", server->linkPort()), SdkError::INVALIDSTATE);
    // Connecting counted twice shows the refused connects reported nothing.
    EXPECT_EQ(std::count(f.events.begin(), f.events.end(), kTlsLinkConnecting), 2);
}

}  // namespace
