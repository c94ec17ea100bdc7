#include <cstddef>
#include <cstdint>

#include "common/ignore_result.h"
#include "dante/domain/domain_message_types.h"

// Runs every reader of DomainMessages over one payload, as the router and its consumers would
// meet it, and answers each readable block as the router's consumers do.
int FuzzDomainMessage(const std::uint8_t* data, std::size_t size) {
    DomainMessageHead head;
    if (ReadDomainMessageHead(data, size, &head) != SdkError::SUCCESS) return 0;
    DomainBlockCursor cursor(data, size, head);
    DomainBlock block;
    int readable = 0;
    static std::uint8_t answer[kDomainMessageCapacity];
    static volatile std::uint32_t sink = 0;
    while (cursor.next(&block) == SdkError::SUCCESS) {
        ++readable;
        DomainCarriedMessage carried;
        DomainRegisterFields reg;
        DomainSubscribeFields subscribe;
        DomainSubscriptionRecord record;
        DomainBrowseSubscribeFields browse;
        std::uint8_t id[kDomainIdSize];
        std::uint32_t requestId = 0;
        std::size_t length = 0;
        int ok = 0;
        ok += ReadDomainCarriedMessage(block, &carried) == SdkError::SUCCESS;
        ok += ReadDomainRegister(block, &reg) == SdkError::SUCCESS;
        ok += ReadDomainSubscribe(block, &subscribe) == SdkError::SUCCESS;
        ok += ReadDomainSubscriptionRecord(block, &record) == SdkError::SUCCESS;
        ok += ReadDomainBrowseSubscribe(block, &browse) == SdkError::SUCCESS;
        ok += ReadDomainAnnouncement(block, id) == SdkError::SUCCESS;
        ok += ReadDomainBrowseCancel(block, &requestId) == SdkError::SUCCESS;
        // Touch what the readers handed out, so a view past the block shows under ASan.
        std::uint32_t sum = 0;
        for (std::size_t i = 0; carried.data && i < carried.dataLength; ++i) sum += carried.data[i];
        for (char c : carried.deviceName) sum += static_cast<std::uint8_t>(c);
        for (char c : subscribe.deviceName) sum += static_cast<std::uint8_t>(c);
        for (char c : record.deviceName) sum += static_cast<std::uint8_t>(c);
        for (char c : browse.deviceName) sum += static_cast<std::uint8_t>(c);
        IgnoreResult(BuildDomainResponse(answer, sizeof(answer), head, block, 0, &length),
                     "the fuzz entry looks for crashes, not results");
        sink = sink + sum + static_cast<std::uint32_t>(ok);
    }
    return readable;
}
