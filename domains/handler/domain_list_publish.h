#pragma once

// How a domain list read from the link becomes the published list.
#include "domains/handler/domain_list_reader.h"

// A partial update on a non-empty published list keeps every domain whose number lies outside
// the covered range in its place, replaces a covered domain by the update's domain of the same
// number (dropping it when the update has none) and appends the update's other domains. Any
// other list replaces the published one. `changed` tells whether any record or the count
// differs afterwards. NOMEMORY leaves `published` as it was.
SdkError domain_list_publish(dante_domain_list* published, const dante_domain_list& update,
                             const DomainListRead& read, bool* changed);
