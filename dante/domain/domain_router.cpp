// The payload router: consumer numbers, and the rules for sending and delivering messages.
#include "dante/domain/domain_router.h"

#include <algorithm>

#include "common/byte_io.h"

namespace {

bool Reserved(std::uint16_t number) {
    return number == 0 || number == kDomainConsumerDropped || number == kDomainConsumerNone;
}

const DomainRouter::Consumer* Find(const DomainRouter& router, std::uint16_t number) {
    for (const auto& c : router.consumers)
        if (c.number == number) return &c;
    return nullptr;
}

}  // namespace

SdkError domain_router_add_consumer(DomainRouter& router, DomainConsumerFn fn, void* user,
                                    std::uint16_t* number) {
    if (fn == nullptr || number == nullptr) return SdkError::INVALIDPARAMETER;
    // Numbers are handed out in turn, so a number freed a moment ago is not reused at once and
    // a late message for an old consumer finds nobody.
    for (std::uint32_t tries = 0; tries <= 0xFFFF; ++tries) {
        const std::uint16_t candidate = router.nextNumber++;
        if (Reserved(candidate) || Find(router, candidate) != nullptr) continue;
        router.consumers.push_back({candidate, fn, user});
        *number = candidate;
        return SdkError::SUCCESS;
    }
    return SdkError::NOBUFS;
}

void domain_router_remove_consumer(DomainRouter& router, std::uint16_t number) {
    std::erase_if(router.consumers, [&](const auto& c) { return c.number == number; });
}

SdkError domain_router_send(DomainRouter& router, std::uint16_t consumer, std::uint8_t* message,
                            std::size_t length, DomainPayloadSendFn send, void* context) {
    (void)router;
    DomainMessageHead head;
    if (message == nullptr || ReadDomainMessageHead(message, length, &head) != SdkError::SUCCESS)
        return SdkError::INVALIDDATA;
    if (!head.hasDestination) return SdkError::NOTFOUND;
    if (!head.hasSource) return SdkError::INVALIDDATA;
    if (head.kind == kDomainKindRequest) {
        if (head.source.consumer == 0)
            PutBe16(message + head.sourceAt + 4, consumer);
        else if (head.source.consumer != consumer)
            return SdkError::INVALIDDATA;
    }
    if (send == nullptr) return SdkError::NOTINITIALISED;
    return send(context, message, length);
}

SdkError domain_router_receive(DomainRouter& router, const std::uint8_t* bytes,
                               std::size_t length) {
    DomainMessageHead head;
    if (ReadDomainMessageHead(bytes, length, &head) != SdkError::SUCCESS)
        return SdkError::INVALIDDATA;
    if (!head.hasDestination) return SdkError::NOTFOUND;
    const DomainEndpoint to = head.destination;
    if (to.node == 0 || to.consumer == 0 || to.consumer == kDomainConsumerNone || !head.hasSource)
        return SdkError::INVALIDDATA;
    if (to.consumer == kDomainConsumerDropped) return SdkError::SUCCESS;
    if (Find(router, to.consumer) == nullptr) return SdkError::NOTFOUND;
    DomainBlockCursor cursor(bytes, length, head);
    DomainBlock block;
    for (;;) {
        const SdkError e = cursor.next(&block);
        if (e == SdkError::DONE) return SdkError::SUCCESS;
        if (e != SdkError::SUCCESS) return e;
        // Looked up again for every block: a consumer may leave while it handles one.
        const DomainRouter::Consumer* c = Find(router, to.consumer);
        if (c == nullptr) return SdkError::SUCCESS;
        const DomainConsumerFn fn = c->fn;
        void* user = c->user;
        fn(user, &head, &block);
    }
}
