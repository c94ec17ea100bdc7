#pragma once

#include <cstdint>
#include <string>

#include "dante/runtime/sdk_error.h"
#include "domains/handler/dante_domain_handler.h"

// The domain handler's operations as the connection procedure and the domain list use them.
// The program's table calls the handler the Dante context owns; tests can put a scripted
// handler behind the same table to reach cases the simulated Domain Manager cannot produce.
// Every call is made with DanteLock held.
struct DomainHandlerCalls {
    // A DanteDomainPublicState.
    int (*publicState)(void* handler) = nullptr;
    // `address`: where multicast DNS said `host` is (IPv4, host order), or 0 to resolve `host`.
    SdkError (*setAddress)(void* handler, const char* host, std::uint16_t port,
                           std::uint32_t address) = nullptr;
    // Discovery by DNS on the first interface that is up.
    SdkError (*startDiscovery)(void* handler) = nullptr;
    SdkError (*identify)(void* handler) = nullptr;
    // The server's key fingerprint; "" when it presented none.
    SdkError (*serverIdentity)(void* handler, std::string* identity) = nullptr;
    SdkError (*connect)(void* handler, const char* userName, const char* password) = nullptr;
    SdkError (*disconnect)(void* handler) = nullptr;
    SdkError (*setCurrentDomain)(void* handler, std::uint16_t number) = nullptr;
    // The error the handler raised last in this attempt (SUCCESS when none); null: not known.
    SdkError (*lastError)(void* handler) = nullptr;
};
