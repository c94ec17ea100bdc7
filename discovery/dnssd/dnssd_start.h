#pragma once

#include <functional>

#include "discovery/dnssd/dnssd_ref.h"

// Starts a reference: acquires the link to the daemon, makes the reference, and runs
// `start` (which creates the reference's avahi object) under the poll's lock. `start` returns
// false, leaving the reason in the client's errno, when avahi refuses. On failure nothing is
// left and `*out` is null.
DNSServiceErrorType DnssdStartRef(DNSServiceRef* out,
                                  const std::function<void(DNSServiceRef)>& fill,
                                  const std::function<bool(DNSServiceRef)>& start);
