#pragma once

// How a Domain Manager browse reaches the Domain Manager: a consumer number of its own in the
// runtime's domain facility, the blocks addressed to it, and a way to send.
#include <cstddef>
#include <cstdint>

#include "dante/runtime/sdk_error.h"

struct DomainFacility;
struct db_domain_browse;

struct DbDomainLink {
    DomainFacility* facility = nullptr;
    db_domain_browse* browse = nullptr;
    std::uint16_t consumer = 0;
};

SdkError db_domain_link_open(DbDomainLink* link, DomainFacility* facility,
                             db_domain_browse* browse);
void db_domain_link_close(DbDomainLink* link);
// The router's one build buffer (kDomainMessageCapacity bytes): build there, send, then build
// the next.
std::uint8_t* db_domain_link_buffer(DbDomainLink* link);
SdkError db_domain_link_send(DbDomainLink* link, std::uint8_t* message, std::size_t length);
