#pragma once

// The payload router: sends the DomainMessages of the program's consumers (each ConMon client's
// domain route, each device browse) through the domain handler, and hands each received
// message's blocks to the consumer it is addressed to. One per runtime, inside its domain
// facility; used only under DanteLock.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dante/domain/domain_message.h"
#include "dante/runtime/sdk_error.h"

// A consumer hears each block of the messages addressed to its number, in order. `head` and
// `block` point into the received payload and are valid only during the call.
using DomainConsumerFn = void (*)(void* user, const DomainMessageHead* head,
                                  const DomainBlock* block);
// Hands a payload to the domain handler's sender.
using DomainPayloadSendFn = SdkError (*)(void* context, const std::uint8_t* bytes,
                                         std::size_t length);

// Consumer numbers the router never gives out: 0 addresses a device itself, 1 is accepted and
// dropped, 0xFFFF is nobody.
inline constexpr std::uint16_t kDomainConsumerFirst = 2;
inline constexpr std::uint16_t kDomainConsumerDropped = 1;
inline constexpr std::uint16_t kDomainConsumerNone = 0xFFFF;

struct DomainRouter {
    struct Consumer {
        std::uint16_t number;
        DomainConsumerFn fn;
        void* user;
    };
    std::vector<Consumer> consumers;
    std::uint16_t nextNumber = kDomainConsumerFirst;
    // Every message the program builds is built here, so no message is longer.
    std::uint8_t buffer[kDomainMessageCapacity] = {};
};

// Gives the consumer a number of its own (never 0, 1 or 0xFFFF, none in use). INVALIDPARAMETER
// without a function; NOBUFS when every number is taken.
SdkError domain_router_add_consumer(DomainRouter& router, DomainConsumerFn fn, void* user,
                                    std::uint16_t* number);
// The number is free again; a removed consumer hears no further block, not even of the
// message being delivered.
void domain_router_remove_consumer(DomainRouter& router, std::uint16_t number);

// Sends a message of `consumer`: it must carry a destination option (else NOTFOUND) and a source
// option (else INVALIDDATA). A request whose source consumer is 0 gets the consumer's number
// written into it; a request from another consumer's number is refused (INVALIDDATA). Without a
// sender: NOTINITIALISED. Otherwise the sender's result.
SdkError domain_router_send(DomainRouter& router, std::uint16_t consumer, std::uint8_t* message,
                            std::size_t length, DomainPayloadSendFn send, void* context);

// Delivers a received payload. INVALIDDATA for a header that does not read, a destination node
// 0, a destination consumer 0 or 0xFFFF, or no source option; NOTFOUND without a destination
// option or when no consumer has the number. Consumer 1 is accepted and dropped. Blocks go to
// the consumer in order until one does not read (INVALIDDATA).
SdkError domain_router_receive(DomainRouter& router, const std::uint8_t* bytes, std::size_t length);
