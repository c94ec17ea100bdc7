// Fuzz entry for the Domain Manager's JSON answers: the identify body and the login body for
// both API versions. A success always carries a version, or a non-empty token of at most 255
// characters and a port; a failure carries neither.
#include <cstddef>
#include <cstdint>

#include "domains/auth/dapi_responses.h"

int FuzzDapiBodies(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    int successes = 0;
    const DapiIdentifyBody body = DapiReadIdentifyBody(text, size);
    for (bool trusted : {false, true}) {
        const DapiIdentifyOutcome out = DapiIdentifyResult(body, trusted);
        if ((out.result == kDapiSuccess) != (out.version == 1 || out.version == 2))
            __builtin_trap();
        successes += out.result == kDapiSuccess;
    }
    for (int version : {1, 2}) {
        const DapiLoginAnswer a = DapiReadLoginAnswer(version, 200, text, size);
        if (a.token.size() > kDapiMaxTokenLength) __builtin_trap();
        if (a.result == kDapiSuccess && (a.token.empty() || a.servicePort == 0)) __builtin_trap();
        if (a.result != kDapiSuccess && (!a.token.empty() || a.servicePort != 0)) __builtin_trap();
        successes += a.result == kDapiSuccess;
    }
    return successes;
}
