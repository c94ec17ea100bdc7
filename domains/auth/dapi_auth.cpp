/*
 * Client for a server's HTTPS authentication API, driven by CurlLoop on an EventLoop, one request
 * at a time: identification first, then login. dapi_auth_identify fetches /dapi and records the
 * fingerprint of the server certificate's key and the API version. dapi_auth_login then posts the
 * credentials to that version's path with the key pinned, and stores the token and service port.
 * Each finished transfer reaches OnDone, which parses the answer, clears the request, resets what
 * a failure invalidates and reports the result to the user callback.
 */
#include "domains/auth/dapi_auth.h"

#include <openssl/pem.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "common/log.h"
#include "domains/auth/curl_loop.h"
#include "domains/tls/key_fingerprint.h"
#include "domains/trust/ddm_trust.h"

namespace {

enum class Request { None, Identify, Login };

// Every line goes to the program's log at its level: the requests and answers are details for
// --verbose, the failures warnings; the fronts tell the user what failed on their own.
void Say(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formatting is skipped when the level is off; a longer line is cut at 1023 characters.
void Say(LogLevel level, const char* format, ...) {
    if (!LogEnabled(level)) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    Log(level, "%s", line);
}

// `format` must take exactly one %s, which receives `text`.
void SayAbout(LogLevel level, const char* op, const char* format, const std::string& text) {
    char body[1024];
    std::snprintf(body, sizeof body, format, text.c_str());
    Say(level, "%s: %s", op, body);
}

}  // namespace

// Holds the settings, what identification and login learned about the server, and the single
// running request.
struct dapi_auth {
    EventLoop* loop = nullptr;
    dapi_auth_result_fn fn = nullptr;
    void* user = nullptr;
    CurlLoop curl;
    std::string caPem = ddm_builtin_certificate_authority();
    std::string trustedFingerprint = ddm_builtin_fingerprint();
    std::uint32_t connectMs = kDapiConnectTimeoutMs;
    std::uint32_t lowSpeedSeconds = kDapiLowSpeedSeconds;

    std::string baseUrl;
    // "::ADDRESS:PORT" (every host and port of this object's URLs go there), or empty.
    std::string connectTo;
    std::string fingerprint;
    int version = 0;
    std::string token;
    std::uint16_t servicePort = 0;

    Request request = Request::None;
    CURL* easy = nullptr;
    curl_slist* connectList = nullptr;  // the running request's CURLOPT_CONNECT_TO
    std::string body;
    bool bodyFailed = false;
    char errorText[CURL_ERROR_SIZE] = {};
};

namespace {

std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* auth = static_cast<dapi_auth*>(user);
    const std::size_t n = size * count;
    // Returning fewer bytes than given makes libcurl abort the transfer with a write error;
    // bodyFailed records why.
    if (auth->body.size() + n > kDapiMaxBody) {
        Say(LogLevel::Warning, "Response too large.\n");
        auth->bodyFailed = true;
        return 0;
    }
    try {
        auth->body.append(data, n);
    } catch (const std::bad_alloc&) {
        Say(LogLevel::Warning, "Failed to allocate memory.\n");
        auth->bodyFailed = true;
        return 0;
    }
    return n;
}

void StopRequest(dapi_auth* auth) {
    if (auth->easy) {
        auth->curl.remove(auth->easy);
        curl_easy_cleanup(auth->easy);
    }
    auth->easy = nullptr;
    curl_slist_free_all(auth->connectList);
    auth->connectList = nullptr;
    auth->request = Request::None;
    auth->body.clear();
    auth->bodyFailed = false;
    auth->errorText[0] = 0;
}

// Settings every request shares: verified against our one authority, host name not compared,
// the chain collected, the body gathered, and bounded waits.
CURL* NewRequest(dapi_auth* auth, const std::string& url) {
    CURL* e = curl_easy_init();
    if (e == nullptr) return nullptr;
    // CURL_BLOB_COPY makes libcurl copy the authority, so this local blob may go out of scope
    // after setopt.
    curl_blob ca{auth->caPem.data(), auth->caPem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, auth);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, auth->errorText);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &ca);
    // Clearing the CA path means no certificate directory is consulted.
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    // Certificate info is what ServerKeyFingerprint reads after identification.
    curl_easy_setopt(e, CURLOPT_CERTINFO, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(auth->connectMs));
    // With a limit of 1 byte per second, a transfer that stalls for lowSpeedSeconds is aborted.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(auth->lowSpeedSeconds));
    if (!auth->connectTo.empty()) {
        // Held by the request: freed with it (StopRequest).
        auth->connectList = curl_slist_append(nullptr, auth->connectTo.c_str());
        curl_easy_setopt(e, CURLOPT_CONNECT_TO, auth->connectList);
    }
    return e;
}

SdkError Start(dapi_auth* auth, Request request, CURL* easy) {
    if (easy == nullptr) return SdkError::NOMEMORY;
    // The handle is recorded before adding, so StopRequest can free it if adding fails.
    auth->easy = easy;
    auth->request = request;
    auth->body.clear();
    auth->bodyFailed = false;
    auth->errorText[0] = 0;
    const SdkError e = auth->curl.add(easy);
    if (e != SdkError::SUCCESS) StopRequest(auth);
    return e;
}

// The transfer's own outcome, logged; 0 when it completed.
int TransferResult(dapi_auth* auth, const char* op, CURLcode code) {
    const int result = DapiClassifyTransfer(code);
    if (result == kDapiTransferFailed || result == kDapiTimedOut)
        SayAbout(LogLevel::Warning, op, "Connect Error cURL code: %s\n", curl_easy_strerror(code));
    if (result != kDapiSuccess && auth->errorText[0] != 0)
        SayAbout(LogLevel::Warning, op, "cURL error: %s\n", auth->errorText);
    return result;
}

// The key fingerprint of the server's own certificate: the first of the chain it sent (depth
// 0). A server may send its issuers after it; the login's pin and the link's pin are checked
// against the server's own key, so identification must read that one and no other.
std::string ServerKeyFingerprint(CURL* easy) {
    curl_certinfo* chain = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CERTINFO, &chain) != CURLE_OK || chain == nullptr ||
        chain->num_of_certs < 1)
        return {};
    // Each field of the depth-0 entry is a "Name:value" line; only the "Cert:" line, which holds
    // the PEM, is read.
    for (curl_slist* field = chain->certinfo[0]; field; field = field->next) {
        if (std::strncmp(field->data, "Cert:", 5) != 0) continue;
        const char* pem = field->data + 5;
        // A length of -1 makes the BIO take the text's length from its terminator.
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem, -1), &BIO_free);
        std::unique_ptr<X509, decltype(&X509_free)> cert(
            bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, &X509_free);
        if (!cert) {
            Say(LogLevel::Warning, "PEM_read_bio_X509 failed...\n");
            return {};
        }
        std::string fingerprint = KeyFingerprintOf(cert.get());
        if (fingerprint.empty()) Say(LogLevel::Warning, "get_x509_fingerprint failed...\n");
        return fingerprint;
    }
    return {};
}

long HttpStatus(CURL* easy) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

int FinishIdentify(dapi_auth* auth, CURLcode code) {
    static const char* op = "dapi_auth__process_identifying_internal";
    const int transfer = TransferResult(auth, op, code);
    if (transfer != kDapiSuccess) return transfer;
    auth->fingerprint = ServerKeyFingerprint(auth->easy);
    // The pin must be set and match exactly; an empty pin matches nothing.
    const bool trusted =
        !auth->trustedFingerprint.empty() && auth->fingerprint == auth->trustedFingerprint;
    const long status = HttpStatus(auth->easy);
    // A non-2xx status ends identification as no connection, unless the server key matched the
    // pin, in which case the body is still read.
    if (!trusted && (status < 200 || status > 299)) return kDapiNoConnection;
    const DapiIdentifyBody body = DapiReadIdentifyBody(auth->body.data(), auth->body.size());
    if (!body.parsed)
        Say(LogLevel::Warning, "%s: Error in server response: on line %d: %s\n", op, body.errorLine,
            body.errorText.c_str());
    const DapiIdentifyOutcome outcome = DapiIdentifyResult(body, trusted);
    // The version comes from the body and later selects the login path.
    auth->version = outcome.version;
    return outcome.result;
}

int FinishLogin(dapi_auth* auth, CURLcode code) {
    static const char* op = "dapi_auth__process_acquiring_token_internal";
    const int transfer = TransferResult(auth, op, code);
    if (transfer != kDapiSuccess) return transfer;
    // The body may carry the token: its size is all the log learns of it.
    Say(LogLevel::Debug, "%s: Response from server : %zu bytes\n", op, auth->body.size());
    const DapiLoginAnswer answer = DapiReadLoginAnswer(auth->version, HttpStatus(auth->easy),
                                                       auth->body.data(), auth->body.size());
    if (answer.errorLine != 0 || !answer.errorText.empty())
        Say(LogLevel::Warning, "%s: Error in server response: on line %d: %s\n", op,
            answer.errorLine, answer.errorText.c_str());
    if (!answer.serverError.empty())
        SayAbout(LogLevel::Warning, op, "Error returned from server: %s\n", answer.serverError);
    // A failed answer leaves the stored token and port untouched here; OnDone clears them.
    if (answer.result != kDapiSuccess) return answer.result;
    Say(LogLevel::Debug, "%s: Received authToken from server (%zu characters)\n", op,
        answer.token.size());
    auth->token = answer.token;
    auth->servicePort = answer.servicePort;
    return kDapiSuccess;
}

void OnDone(dapi_auth* auth, CURL* easy, CURLcode code) {
    // A completion for a handle other than the running one is ignored.
    if (easy != auth->easy) return;
    const Request request = auth->request;
    const int result =
        request == Request::Identify ? FinishIdentify(auth, code) : FinishLogin(auth, code);
    // collectDone already took the handle off the multi, so it is freed here and cleared before
    // StopRequest, which then has no handle to remove.
    curl_easy_cleanup(auth->easy);
    auth->easy = nullptr;
    StopRequest(auth);
    // A failed identification forgets the server entirely; a failed login drops only the token, so
    // login may be tried again.
    if (result != kDapiSuccess) {
        if (request == Request::Identify)
            dapi_auth_reset(auth);
        else
            dapi_auth_reset_token(auth);
    }
    // The callback runs after the request is cleared, so it may start the next request at once.
    if (auth->fn) auth->fn(auth, result, auth->user);
}

std::string FormField(CURL* easy, const std::string& value) {
    // A null from the library yields an empty field.
    char* escaped = curl_easy_escape(easy, value.data(), static_cast<int>(value.size()));
    std::string out = escaped ? escaped : "";
    curl_free(escaped);
    return out;
}

}  // namespace

SdkError dapi_auth_new(EventLoop* loop, dapi_auth_result_fn fn, void* user, dapi_auth** out) {
    if (loop == nullptr || out == nullptr) return SdkError::INVALIDPARAMETER;
    static std::once_flag global;
    // libcurl's global setup runs once per process, when the first object is created.
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    auto auth = std::unique_ptr<dapi_auth>(new (std::nothrow) dapi_auth);
    if (!auth) return SdkError::NOMEMORY;
    auth->loop = loop;
    auth->fn = fn;
    auth->user = user;
    dapi_auth* raw = auth.get();
    // The CurlLoop is a member, so it is destroyed together with the object its callback points
    // to.
    const SdkError e =
        auth->curl.open(loop, [raw](CURL* easy, CURLcode code) { OnDone(raw, easy, code); });
    // On failure the unique_ptr frees the half-made object and `*out` is left unchanged.
    if (e != SdkError::SUCCESS) return e;
    *out = auth.release();
    return SdkError::SUCCESS;
}

void dapi_auth_delete(dapi_auth* auth) {
    if (auth == nullptr) return;
    // A running request is cancelled without calling back.
    StopRequest(auth);
    delete auth;
}

SdkError dapi_auth_set_trust(dapi_auth* auth, const char* caPem, const char* fingerprint) {
    if (auth == nullptr || caPem == nullptr) return SdkError::INVALIDPARAMETER;
    auth->caPem = caPem;
    // A null fingerprint clears the pin, so identification then goes by the HTTP status alone.
    auth->trustedFingerprint = fingerprint ? fingerprint : "";
    return SdkError::SUCCESS;
}

SdkError dapi_auth_set_timeouts(dapi_auth* auth, std::uint32_t connectMs,
                                std::uint32_t lowSpeedSeconds) {
    // Zero timeouts are refused.
    if (auth == nullptr || connectMs == 0 || lowSpeedSeconds == 0)
        return SdkError::INVALIDPARAMETER;
    auth->connectMs = connectMs;
    auth->lowSpeedSeconds = lowSpeedSeconds;
    return SdkError::SUCCESS;
}

SdkError dapi_auth_identify(dapi_auth* auth, const char* host, std::uint16_t port,
                            std::uint32_t address) {
    if (auth == nullptr || host == nullptr) return SdkError::INVALIDPARAMETER;
    // A request in flight makes this return ALREADY; otherwise all earlier server state is cleared
    // first.
    if (auth->request != Request::None) return SdkError::ALREADY;
    dapi_auth_reset(auth);
    char base[300];
    std::snprintf(base, sizeof base, "https://%s:%u", host, port);
    auth->baseUrl = base;
    const std::string url = auth->baseUrl + "/dapi";
    if (address != 0) {
        char at[64];
        std::snprintf(at, sizeof at, "%u.%u.%u.%u:%u", address >> 24, (address >> 16) & 0xFF,
                      (address >> 8) & 0xFF, address & 0xFF, port);
        auth->connectTo = std::string("::") + at;
        SayAbout(LogLevel::Debug, "dapi_auth__identify", "Attempting to identify on: %s\n",
                 url + " (at " + at + ")");
    } else {
        SayAbout(LogLevel::Debug, "dapi_auth__identify", "Attempting to identify on: %s\n", url);
    }
    return Start(auth, Request::Identify, NewRequest(auth, url));
}

SdkError dapi_auth_login(dapi_auth* auth, const char* user, const char* password) {
    if (auth == nullptr || user == nullptr || password == nullptr)
        return SdkError::INVALIDPARAMETER;
    if (auth->request != Request::None) return SdkError::ALREADY;
    // Versions 1 and 2 each have their own path; any other version, including 0 before a
    // successful identification, fails with FAULT.
    const char* path = auth->version == 1   ? "/api/login"
                       : auth->version == 2 ? "/dapi/v2/login"
                                            : nullptr;
    if (path == nullptr) return SdkError::FAULT;
    dapi_auth_reset_token(auth);
    const std::string url = auth->baseUrl + path;
    SayAbout(LogLevel::Debug, "dapi_auth__login", "Attempting to login on: %s\n", url);
    CURL* easy = NewRequest(auth, url);
    if (easy == nullptr) return SdkError::NOMEMORY;
    // The key fingerprint read during identification is pinned for the login.
    curl_easy_setopt(easy, CURLOPT_PINNEDPUBLICKEY, auth->fingerprint.c_str());
    // Both fields URL-encoded: a password with "&", "=", "+" or "%" must arrive as typed.
    const std::string form =
        "username=" + FormField(easy, user) + "&password=" + FormField(easy, password);
    // The size is set before COPYPOSTFIELDS, which copies that many bytes, so the form string may
    // go afterwards.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, form.c_str());
    return Start(auth, Request::Login, easy);
}

const char* dapi_auth_fingerprint(const dapi_auth* auth) {
    // A null object reads as empty values.
    return auth ? auth->fingerprint.c_str() : "";
}
int dapi_auth_version(const dapi_auth* auth) {
    return auth ? auth->version : 0;
}
const char* dapi_auth_token(const dapi_auth* auth) {
    return auth ? auth->token.c_str() : "";
}
std::uint16_t dapi_auth_service_port(const dapi_auth* auth) {
    return auth ? auth->servicePort : 0;
}
bool dapi_auth_busy(const dapi_auth* auth) {
    return auth && auth->request != Request::None;
}

// Cancels any request and forgets the server; the trust and timeout settings stay.
void dapi_auth_reset(dapi_auth* auth) {
    if (auth == nullptr) return;
    StopRequest(auth);
    auth->baseUrl.clear();
    auth->connectTo.clear();
    auth->fingerprint.clear();
    auth->version = 0;
    dapi_auth_reset_token(auth);
}

void dapi_auth_reset_token(dapi_auth* auth) {
    if (auth == nullptr) return;
    auth->token.clear();
    auth->servicePort = 0;
}
