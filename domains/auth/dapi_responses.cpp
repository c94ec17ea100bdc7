/*
 * Turns the Domain Manager's HTTPS answers into DapiResult codes. The libcurl transfer code is
 * classified first; then either the identify body (a JSON array of version strings) or the login
 * body (a JSON object with a token and a service port) is read with jansson. Identification takes
 * two steps: DapiReadIdentifyBody records what the body holds, and DapiIdentifyResult decides,
 * with the fingerprint trust, whether that amounts to success. The login reader needs the version
 * found by identification, because version 1 and version 2 servers report refusal and the service
 * port differently.
 */
#include "domains/auth/dapi_responses.h"

#include <jansson.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using JsonPtr = std::unique_ptr<json_t, decltype(&json_decref)>;

// The pointer owns the parsed root and drops its reference through json_decref; a failed parse
// gives a null pointer, which the callers test.
JsonPtr Load(const char* body, std::size_t length, json_error_t* error) {
    return JsonPtr(json_loadb(body, length, 0, error), &json_decref);
}

bool IsSuccessStatus(long status) {
    return status >= 200 && status <= 299;
}

// "401", " 404" and the like; the server's text is a number in these cases.
long DecimalValue(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // When no digits are read, end stays at text and the value is -1, which matches no refusal
    // code. " 404" gives 404 and "401 Unauthorized" gives 401.
    return end == text ? -1 : value;
}

}  // namespace

// Codes not listed here fall to the generic transfer failure.
int DapiClassifyTransfer(CURLcode code) {
    switch (code) {
        case CURLE_OK:
            return kDapiSuccess;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return kDapiNoConnection;
        case CURLE_SSL_CONNECT_ERROR:
            return kDapiHandshakeFailed;
        case CURLE_OPERATION_TIMEDOUT:
            return kDapiTimedOut;
        // Either way the server is not the one this build trusts: an authority it does not
        // know, or another key than the one identification pinned.
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return kDapiCertificateNotVerified;
        default:
            return kDapiTransferFailed;
    }
}

DapiIdentifyBody DapiReadIdentifyBody(const char* body, std::size_t length) {
    DapiIdentifyBody out;
    json_error_t error;
    // A null body is parsed as empty text, which jansson rejects, so errorLine and errorText are
    // filled and parsed stays false.
    JsonPtr root = Load(body ? body : "", body ? length : 0, &error);
    if (!root) {
        out.errorLine = error.line;
        out.errorText = error.text;
        return out;
    }
    out.parsed = true;
    // Valid JSON that is not an array is parsed but has no string, so it stays malformed unless
    // the key is trusted.
    if (!json_is_array(root.get())) return out;
    for (std::size_t i = 0; i < json_array_size(root.get()); ++i) {
        const char* text = json_string_value(json_array_get(root.get(), i));
        if (text == nullptr) continue;
        out.sawString = true;
        // Only the exact strings "v1" and "v2" count, and the first one wins: ["v3","v2","v1"]
        // sets sawString and version 2. text[1] - '0' turns '1' or '2' into the number.
        if (std::string(text) == "v1" || std::string(text) == "v2") {
            out.version = text[1] - '0';
            break;
        }
    }
    return out;
}

// ["v2"] succeeds with version 2. [] on a trusted key succeeds as version 1. ["v3"] on an
// untrusted key is kDapiUnknownVersion, and {} is kDapiMalformed.
DapiIdentifyOutcome DapiIdentifyResult(const DapiIdentifyBody& body, bool trustedFingerprint) {
    DapiIdentifyOutcome out;
    if (body.version != 0) {
        out.result = kDapiSuccess;
        out.version = body.version;
    } else if (trustedFingerprint) {
        out.result = kDapiSuccess;
        out.version = 1;
    } else {
        out.result = body.sawString ? kDapiUnknownVersion : kDapiMalformed;
    }
    return out;
}

DapiLoginAnswer DapiReadLoginAnswer(int version, long httpStatus, const char* body,
                                    std::size_t length) {
    DapiLoginAnswer out;
    // A version 2 server says "no" by its status alone, whatever body comes with it.
    if (version == 2 && !IsSuccessStatus(httpStatus)) {
        // 401 and 403 are a refusal; any other non-2xx status, such as 500, is reported as no
        // connection.
        out.result = (httpStatus == 401 || httpStatus == 403) ? kDapiRejected : kDapiNoConnection;
        return out;
    }
    // A completed transfer without a body carries no token: that is a malformed answer, not a
    // login.
    if (body == nullptr || length == 0) return out;
    json_error_t error;
    JsonPtr root = Load(body, length, &error);
    if (!root) {
        out.errorLine = error.line;
        out.errorText = error.text;
        return out;
    }
    if (version == 1) {
        // A version 1 refusal comes as a numeric "error" text of 400, 401 or 404. Any other error
        // text is only kept for the log, and the token is still looked for.
        if (const char* e = json_string_value(json_object_get(root.get(), "error"))) {
            out.serverError = e;
            const long code = DecimalValue(e);
            if (code == 400 || code == 401 || code == 404) {
                out.result = kDapiRejected;
                return out;
            }
        }
    }
    const char* token = json_string_value(json_object_get(root.get(), "authToken"));
    if (token == nullptr) return out;
    // A token is cut to at most kDapiMaxTokenLength (255) characters.
    out.token.assign(token, strnlen(token, kDapiMaxTokenLength));

    unsigned port = 0;
    if (version == 1) {
        const char* service = json_string_value(json_object_get(root.get(), "service"));
        char host[99];
        // "ddm.local:8443" gives host "ddm.local" and port 8443. A text without a colon or a
        // number yields fewer than two fields, and the port falls back to 0.
        if (service == nullptr || std::sscanf(service, "%98[^:]:%99u", host, &port) != 2) port = 0;
    } else {
        json_t* p = json_object_get(root.get(), "servicePort");
        // Only an integer from 1 to 65535 is taken; a string or an out-of-range value leaves the
        // port at 0.
        if (json_is_integer(p) && json_integer_value(p) > 0 && json_integer_value(p) <= 65535)
            port = static_cast<unsigned>(json_integer_value(p));
    }
    // The port may exceed 65535 only through the version 1 text, e.g. "h:70000". The token is
    // cleared so that a malformed answer never carries one.
    if (port == 0 || port > 65535 || out.token.empty()) {
        out.token.clear();
        return out;
    }
    out.servicePort = static_cast<std::uint16_t>(port);
    out.result = kDapiSuccess;
    return out;
}
