// Cross-checks against OpenSSL's own command-line peers: the key fingerprint as openssl
// computes it, the link's handshake and pinning against `openssl s_server`, and the simulated
// Domain Manager's link server against `openssl s_client`.
#include "tests/domains/openssl_peer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "domains/tls/key_fingerprint.h"
#include "sim/ddm/ddm_pki.h"
#include "sim/ddm/ddm_server.h"
#include "tests/domains/link_fixture.h"

namespace {

// Output of a shell command; empty when popen fails, and the exit status is not looked at, so
// callers judge by the text.
std::string RunShell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    pclose(p);
    return out;
}

// Whole contents of a file, or empty when it cannot be opened.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(OpensslPeers, FingerprintMatchesOpensslsDigestOfThePublicKey) {
    const std::string cert = DdmServer::DefaultCertFile();
    // openssl takes the certificate's public key, writes it as DER, digests it with SHA-256 and
    // base64-encodes it on one line; the program's fingerprint must be that text after "sha256//".
    const std::string expected = RunShell(
        "openssl x509 -in '" + cert +
        "' -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary "
        "| openssl base64 -A");
    // A 32-byte digest is 44 base64 characters; a missing openssl gives an empty string and stops
    // the test here.
    ASSERT_EQ(expected.size(), 44u);
    EXPECT_EQ(KeyFingerprintOfPem(ReadFile(cert)), "sha256//" + expected);
    EXPECT_EQ(KeyFingerprintOfPem("no certificate"), "");
}

TEST(OpensslPeers, LinkHandshakeAndPinAgainstOpensslServer) {
    const std::string pin = KeyFingerprintOfPem(ReadFile(DdmServer::DefaultCertFile()));
    // A key unrelated to the server's; pinning it must make the handshake fail.
    KeyPtr other = NewKey();
    X509Ptr otherCert = IssueCertificate(other.get(), "other", nullptr, true);
    struct Case {
        const char* what;
        std::string pin;
        int event;
    } cases[] = {
        {"pinned key", pin, kTlsLinkConnected},
        {"no pin", "", kTlsLinkConnected},
        {"another pinned key", KeyFingerprintOf(otherCert.get()), kTlsLinkClosed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One server per case, since -naccept 1 makes it serve a single connection.
        OpensslServer server(DdmServer::DefaultCertFile(), DdmServer::DefaultKeyFile());
        ASSERT_NE(server.port(), 0) << server.output();
        LinkFixture f;
        EXPECT_EQ(tls_link_set_pinned_public_key(f.link, c.pin.c_str()), SdkError::SUCCESS);
        testing::internal::CaptureStderr();
        EXPECT_EQ(tls_link_connect(f.link, "127.0.0.1", server.port()), SdkError::SUCCESS);
        // events[0] is the connecting report and events[1] the outcome.
        ASSERT_TRUE(f.driver.runUntil([&] { return f.events.size() >= 2; }));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(f.events[1], c.event);
    }
}

TEST(OpensslPeers, SimulatedLinkServerVerifiesWithOpensslClient) {
    DdmServer server{DdmOptions()};
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    // -verify_return_error makes s_client abort when the chain does not verify against the CA
    // file; /dev/null as input lets it leave after the handshake, and 2>&1 gathers both streams
    // into the text searched below.
    const std::string out = RunShell(
        "openssl s_client -brief -verify_return_error -CAfile '" + DdmServer::DefaultCaFile() +
        "' -connect 127.0.0.1:" + std::to_string(server.linkPort()) + " </dev/null 2>&1");
    EXPECT_NE(out.find("Verification: OK"), std::string::npos) << out;
}

}  // namespace
