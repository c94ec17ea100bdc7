#pragma once

// dapi_auth: identifies a Domain Manager over HTTPS (its API version and the fingerprint of
// its key) and logs in to it (an authentication token and the service port of its TLS link).
// Requests run inside the given EventLoop and end with a result code (DapiResult, 0-8) passed
// to the result callback inside a pass. The user name, password and token never appear in the
// log. Callbacks must not free the object.
#include <cstdint>

#include "dante/runtime/event_loop.h"
#include "dante/runtime/sdk_error.h"
#include "domains/auth/dapi_responses.h"

struct dapi_auth;
using dapi_auth_result_fn = void (*)(dapi_auth* auth, int result, void* user);

// Bounds on every request, mended from "no limits at all": a Domain Manager that accepts the
// connection and then says nothing is given up after the connect time-out (which covers the TLS
// handshake), and a transfer that moves less than 1 byte/s for the low-speed time is aborted.
inline constexpr std::uint32_t kDapiConnectTimeoutMs = 10000;
inline constexpr std::uint32_t kDapiLowSpeedSeconds = 15;
// A larger answer body fails the transfer: the answers we read are a few hundred bytes.
inline constexpr std::size_t kDapiMaxBody = 1u << 20;

SdkError dapi_auth_new(EventLoop* loop, dapi_auth_result_fn fn, void* user, dapi_auth** out);
void dapi_auth_delete(dapi_auth* auth);

// The trust used by later requests: the build's own by default. `fingerprint` may be "".
SdkError dapi_auth_set_trust(dapi_auth* auth, const char* caPem, const char* fingerprint);
SdkError dapi_auth_set_timeouts(dapi_auth* auth, std::uint32_t connectMs,
                                std::uint32_t lowSpeedSeconds);

// GET https://host:port/dapi. ALREADY while a request runs. With `address` (IPv4, host order)
// this and the login connect to address:port and `host` is not resolved (a Domain Manager found
// by multicast DNS, whose name the system resolver may not know); the URL and the log keep the
// name. Verification is the same either way.
SdkError dapi_auth_identify(dapi_auth* auth, const char* host, std::uint16_t port,
                            std::uint32_t address = 0);
// POST the credentials to the identified server's login path, pinned to its key. FAULT
// without a successful identification.
SdkError dapi_auth_login(dapi_auth* auth, const char* user, const char* password);

const char* dapi_auth_fingerprint(const dapi_auth* auth);  // "" when not identified
int dapi_auth_version(const dapi_auth* auth);              // 0 when not identified
const char* dapi_auth_token(const dapi_auth* auth);        // "" without a token
std::uint16_t dapi_auth_service_port(const dapi_auth* auth);
bool dapi_auth_busy(const dapi_auth* auth);

// Every object's log lines go to the program's log (common/log.h): the requests and answers at
// LogLevel::Debug, failures at LogLevel::Warning.

// Forgets everything (address, fingerprint, version, token) and stops a running request.
void dapi_auth_reset(dapi_auth* auth);
// Forgets the token and the service port only.
void dapi_auth_reset_token(dapi_auth* auth);
