/*
 * Ties a Domain Manager browse to the runtime's domain facility. Open registers OnBlock as a
 * consumer, with the link as its user pointer, so each block the facility delivers reaches
 * db_domain_browse_handle_block for that browse. Sending reuses the consumer number that open
 * obtained, so open must come first. Close drops the registration and clears the facility, so a
 * second close does nothing.
 */
#include "discovery/browse/domain_browse_link.h"

#include "dante/domain/domain_facility.h"
#include "discovery/browse/domain_browse.h"

namespace {

void OnBlock(void* user, const DomainMessageHead* head, const DomainBlock* block) {
    auto* link = static_cast<DbDomainLink*>(user);
    db_domain_browse_handle_block(link->browse, *head, *block);
}

}  // namespace

SdkError db_domain_link_open(DbDomainLink* link, DomainFacility* facility,
                             db_domain_browse* browse) {
    link->facility = facility;
    link->browse = browse;
    return domain_facility_add_consumer(facility, OnBlock, link, &link->consumer);
}

void db_domain_link_close(DbDomainLink* link) {
    if (link->facility != nullptr) domain_facility_remove_consumer(link->facility, link->consumer);
    link->facility = nullptr;
}

std::uint8_t* db_domain_link_buffer(DbDomainLink* link) {
    return domain_facility_message_buffer(link->facility);
}

SdkError db_domain_link_send(DbDomainLink* link, std::uint8_t* message, std::size_t length) {
    return domain_facility_send_message(link->facility, link->consumer, message, length);
}
