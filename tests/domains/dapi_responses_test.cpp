// What the Domain Manager's identify and login answers amount to.
#include "domains/auth/dapi_responses.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Each case runs the body through DapiReadIdentifyBody and then DapiIdentifyResult. An untrusted
// body must list a version string the code knows, and the first known one wins: ["v2","v1"] gives
// 2, while ["x",7,"v1","v2"] skips the non-versions and gives 1. A list of only unknown versions
// gives 7. An object, an empty array, plain text or an empty body give 6.
TEST(DapiResponses, IdentifyBodyGivesVersionOrTheRightFailure) {
    struct Case {
        const char* body;
        bool trusted;
        int result, version;
    } cases[] = {
        {R"(["v2","v1"])", false, 0, 2},
        {R"(["x", 7, "v1", "v2"])", false, 0, 1},
        {R"(["v3"])", false, 7, 0},
        {R"([1, "beta"])", false, 7, 0},
        {R"({"versions":["v1"]})", false, 6, 0},
        {R"([])", false, 6, 0},
        {"not json", false, 6, 0},
        {"", false, 6, 0},
        // The vendor's own server: version 1 unless it names v2 first.
        {"not json", true, 0, 1},
        {R"(["v2"])", true, 0, 2},
        {R"(["v1","v2"])", true, 0, 1},
    };
    for (const Case& c : cases) {
        const DapiIdentifyOutcome out =
            DapiIdentifyResult(DapiReadIdentifyBody(c.body, std::strlen(c.body)), c.trusted);
        EXPECT_EQ(out.result, c.result) << c.body;
        EXPECT_EQ(out.version, c.version) << c.body;
    }
    const DapiIdentifyBody bad = DapiReadIdentifyBody("[\n\"v1\",", 7);
    EXPECT_FALSE(bad.parsed);
    EXPECT_EQ(bad.errorLine, 2);
    EXPECT_FALSE(bad.errorText.empty());
}

// Under version 1 the port comes from the "service" string after its colon and must fit in 16
// bits: "4000" with no colon and "h:70000" both fail. Version 2 takes a numeric servicePort and
// rejects a string or 0. Statuses 401 and 403 and error bodies 400, 401 and 404 give 1. A 500 with
// an error body gives 6 under version 1, while version 2's 500 with an HTML body gives 2. Every
// failing case leaves the token empty and the port 0.
TEST(DapiResponses, LoginAnswerGivesTokenAndPortOrTheRightFailure) {
    struct Case {
        int version;
        long status;
        const char* body;
        int result;
        const char* token;
        std::uint16_t port;
    } cases[] = {
        {1, 200, R"({"authToken":"tk","service":"some.host:4000"})", 0, "tk", 4000},
        {1, 401, R"({"error":"401"})", 1, "", 0},
        {1, 200, R"({"error":"400"})", 1, "", 0},
        {1, 200, R"({"error":"404"})", 1, "", 0},
        {1, 500, R"({"error":"500"})", 6, "", 0},
        {1, 200, R"({"authToken":"tk"})", 6, "", 0},
        {1, 200, R"({"authToken":"tk","service":"4000"})", 6, "", 0},
        {1, 200, R"({"authToken":"tk","service":"h:70000"})", 6, "", 0},
        {1, 200, R"({"authToken":"","service":"h:4000"})", 6, "", 0},
        {1, 200, R"({"service":"h:4000"})", 6, "", 0},
        {2, 200, R"({"authToken":"tk","servicePort":4443})", 0, "tk", 4443},
        {2, 200, R"({"authToken":"tk","servicePort":"4443"})", 6, "", 0},
        {2, 200, R"({"authToken":"tk","servicePort":0})", 6, "", 0},
        {2, 401, R"({"authToken":"tk","servicePort":4443})", 1, "", 0},
        {2, 403, "", 1, "", 0},
        {2, 500, "<html>", 2, "", 0},
        {2, 200, "<html>", 6, "", 0},
        // A transfer that completed without a body is no login.
        {1, 200, "", 6, "", 0},
        {2, 200, "", 6, "", 0},
    };
    for (const Case& c : cases) {
        const DapiLoginAnswer a =
            DapiReadLoginAnswer(c.version, c.status, c.body, std::strlen(c.body));
        EXPECT_EQ(a.result, c.result) << c.version << " " << c.status << " " << c.body;
        EXPECT_EQ(a.token, c.token) << c.body;
        EXPECT_EQ(a.servicePort, c.port) << c.body;
    }
    // A 300-character token comes back as its first 255 characters, so the reader caps the token
    // length.
    const std::string longToken(300, 'k');
    const std::string body = R"({"authToken":")" + longToken + R"(","servicePort":1})";
    EXPECT_EQ(DapiReadLoginAnswer(2, 200, body.data(), body.size()).token,
              longToken.substr(0, 255));
}

// DapiClassifyTransfer groups libcurl codes. Failures to connect or to resolve the host share 2,
// and a TLS connect error gives 4. A failed peer verification and a pinned-key mismatch share 5. A
// timeout gives 9 and a write error gives 3.
TEST(DapiResponses, TransferOutcomesMapToResults) {
    struct Case {
        CURLcode code;
        int result;
    } cases[] = {
        {CURLE_OK, 0},
        {CURLE_COULDNT_CONNECT, 2},
        {CURLE_COULDNT_RESOLVE_HOST, 2},
        {CURLE_SSL_CONNECT_ERROR, 4},
        {CURLE_PEER_FAILED_VERIFICATION, 5},
        {CURLE_OPERATION_TIMEDOUT, 9},
        {CURLE_SSL_PINNEDPUBKEYNOTMATCH, 5},
        {CURLE_WRITE_ERROR, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(DapiClassifyTransfer(c.code), c.result) << c.code;
}

}  // namespace
