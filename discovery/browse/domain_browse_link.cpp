#include "discovery/browse/domain_browse_link.h"

#include "dante/domain/domain_facility.h"
#include "dante/domain/domain_message.h"
#include "discovery/browse/domain_browse.h"

namespace {

std::uint16_t g_nextConsumer = 0x4000;  // under DanteLock

void OnPayload(void* user, const std::uint8_t* bytes, std::size_t length) {
    auto* link = static_cast<DbDomainLink*>(user);
    DomainMessageHead head;
    if (ReadDomainMessageHead(bytes, length, &head) != SdkError::SUCCESS || !head.hasDestination ||
        !head.hasSource || head.destination.node == 0 ||
        head.destination.consumer != link->consumer)
        return;
    DomainBlockCursor cursor(bytes, length, head);
    DomainBlock block;
    while (cursor.next(&block) == SdkError::SUCCESS)
        db_domain_browse_handle_block(link->browse, head, block);
}

}  // namespace

SdkError db_domain_link_open(DbDomainLink* link, DomainFacility* facility,
                             db_domain_browse* browse) {
    link->facility = facility;
    link->browse = browse;
    link->consumer = g_nextConsumer++;
    if (g_nextConsumer == 0xFFFF) g_nextConsumer = 0x4000;
    DomainFacilityListener listener;
    listener.user = link;
    listener.payload = OnPayload;
    return domain_facility_add_listener(facility, &listener, &link->listener);
}

void db_domain_link_close(DbDomainLink* link) {
    if (link->facility != nullptr) domain_facility_remove_listener(link->facility, link->listener);
    link->facility = nullptr;
}

SdkError db_domain_link_send(DbDomainLink* link, const std::uint8_t* bytes, std::size_t length) {
    return domain_facility_send_payload(link->facility, bytes, length);
}
