#pragma once

// Reading the Domain Manager's HTTPS answers: the identify body, the login body and the
// transfer outcome, each turned into the result codes the domain handler acts on.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The formatter cannot lay out an attribute on an enum.
// clang-format off
enum [[nodiscard]] DapiResult : int {
    kDapiSuccess = 0,
    kDapiRejected = 1,
    kDapiNoConnection = 2,
    kDapiTransferFailed = 3,
    kDapiHandshakeFailed = 4,
    kDapiCertificateNotVerified = 5,
    kDapiMalformed = 6,
    kDapiUnknownVersion = 7,
    kDapiNoMemory = 8,
    kDapiTimedOut = 9,  // the server took the connection, then did not answer in time
};
// clang-format on

// Tokens longer than this are cut.
inline constexpr std::size_t kDapiMaxTokenLength = 255;

// The result of a finished transfer before its body is looked at (0 for a completed one).
int DapiClassifyTransfer(CURLcode code);

struct DapiIdentifyBody {
    bool parsed = false;     // valid JSON
    bool sawString = false;  // an array holding at least one string
    int version = 0;         // 1 or 2 from the first "v1" / "v2" string; 0 for none
    int errorLine = 0;       // when not parsed
    std::string errorText;
};
DapiIdentifyBody DapiReadIdentifyBody(const char* body, std::size_t length);

// What the identify answer amounts to, given whether the server's key is the trusted one.
struct DapiIdentifyOutcome {
    int result = kDapiMalformed;
    int version = 0;
};
DapiIdentifyOutcome DapiIdentifyResult(const DapiIdentifyBody& body, bool trustedFingerprint);

struct DapiLoginAnswer {
    int result = kDapiMalformed;
    std::string token;
    std::uint16_t servicePort = 0;
    std::string serverError;  // v1 "error" member, for the log
    int errorLine = 0;        // JSON parse error, for the log
    std::string errorText;
};
// `version` is 1 or 2; `httpStatus` the response code. A missing body is malformed.
DapiLoginAnswer DapiReadLoginAnswer(int version, long httpStatus, const char* body,
                                    std::size_t length);
