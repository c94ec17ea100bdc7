#pragma once

// Which multicast DNS host names the login dialog's discovery reports, and as what.
#include <string>
#include <string_view>

// `recordName` is the name of a host's address record ("ddm-1.local" or "ddm-1.local.").
// True, with `host` set to the name without `domain` ("ddm-1"), when the name lies in `domain`
// (".local"; letters compared without regard to case) and is not a reverse-lookup name ending
// in ".in-addr.arpa". A name that merely contains the domain text elsewhere
// ("ddm.localnet.local") is judged by its ending.
bool MdnsHostFromRecordName(std::string_view recordName, std::string_view domain,
                            std::string* host);
