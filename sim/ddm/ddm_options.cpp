/*
 * Converts DdmFault values to their command-line names and back through one table, so both
 * directions use the same spellings.
 */
#include "sim/ddm/ddm_options.h"

namespace {

struct FaultName {
    DdmFault fault;
    const char* name;
};

constexpr FaultName kFaults[] = {
    {DdmFault::None, "none"},
    {DdmFault::WrongCa, "wrong-ca"},
    {DdmFault::WrongKey, "wrong-key"},
    {DdmFault::Silent, "silent"},
    {DdmFault::Stall, "stall"},
    {DdmFault::CloseAfterHandshake, "close-after-handshake"},
    {DdmFault::MalformedIdentify, "malformed-identify"},
    {DdmFault::MalformedLogin, "malformed-login"},
    {DdmFault::EmptyLogin, "empty-login"},
    {DdmFault::Http401, "http-401"},
    {DdmFault::Http403, "http-403"},
    {DdmFault::Http500, "http-500"},
    {DdmFault::BadSync, "bad-sync"},
    {DdmFault::SilentLink, "silent-link"},
    {DdmFault::NoDomainList, "no-domain-list"},
    {DdmFault::GarbageList, "garbage-list"},
};

}  // namespace

const char* DdmFaultName(DdmFault fault) {
    for (const FaultName& f : kFaults)
        if (f.fault == fault) return f.name;
    // A value missing from the table reads as "none".
    return "none";
}

// Exact, case-sensitive match against the table; on false *out is left untouched.
bool DdmFaultFromName(const std::string& name, DdmFault* out) {
    for (const FaultName& f : kFaults)
        if (name == f.name) {
            *out = f.fault;
            return true;
        }
    return false;
}
