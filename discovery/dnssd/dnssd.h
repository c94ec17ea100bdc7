#pragma once

#include <cstdint>

// The DNS-SD client calls the device browse and the Domain Manager discovery make, with the
// published DNS-SD programming interface's names, arguments and results. Underneath, the
// system's multicast DNS service (avahi-daemon) does the work through avahi-client: we keep no
// multicast DNS stack of our own.
//
// Every reference has a descriptor (DNSServiceRefSockFD) that becomes readable while results
// wait for it. Results are gathered on avahi's own I/O thread and handed over; the reference's
// callback runs only inside DNSServiceProcessResult, on the thread that calls it. All calls on
// one reference belong to one thread at a time (here: the one holding DanteLock).
//
// Only IPv4 is browsed and resolved: the units speak IPv4 only, and a second report of every
// service over IPv6 would make a lost IPv6 announcement look like a lost unit.

struct DNSServiceRefOpaque;
using DNSServiceRef = DNSServiceRefOpaque*;
using DNSServiceFlags = std::uint32_t;
using DNSServiceErrorType = std::int32_t;

inline constexpr DNSServiceFlags kDNSServiceFlagsMoreComing = 0x1;
inline constexpr DNSServiceFlags kDNSServiceFlagsAdd = 0x2;
inline constexpr DNSServiceFlags kDNSServiceFlagsLongLivedQuery = 0x100;

inline constexpr std::uint32_t kDNSServiceInterfaceIndexAny = 0;

inline constexpr std::uint16_t kDNSServiceType_A = 1;
inline constexpr std::uint16_t kDNSServiceType_PTR = 12;
inline constexpr std::uint16_t kDNSServiceType_TXT = 16;
inline constexpr std::uint16_t kDNSServiceType_SRV = 33;
inline constexpr std::uint16_t kDNSServiceClass_IN = 1;

// Buffer sizes: an instance name of 63 bytes and its terminator; a full (escaped) domain name.
inline constexpr std::size_t kDNSServiceMaxServiceName = 64;
inline constexpr std::size_t kDNSServiceMaxDomainName = 1009;

enum : DNSServiceErrorType {
    kDNSServiceErr_NoError = 0,
    kDNSServiceErr_Unknown = -65537,
    kDNSServiceErr_NoSuchName = -65538,
    kDNSServiceErr_NoMemory = -65539,
    kDNSServiceErr_BadParam = -65540,
    kDNSServiceErr_BadReference = -65541,
    kDNSServiceErr_BadState = -65542,
    kDNSServiceErr_BadFlags = -65543,
    kDNSServiceErr_Unsupported = -65544,
    kDNSServiceErr_NotInitialized = -65545,
    kDNSServiceErr_BadInterfaceIndex = -65552,
    kDNSServiceErr_NoSuchRecord = -65554,
    // The system's DNS-SD service (avahi-daemon), or the system bus it is reached through, is
    // not running.
    kDNSServiceErr_ServiceNotRunning = -65563,
    kDNSServiceErr_Timeout = -65568,
};

// What an error code means, for logs and messages.
const char* DNSServiceErrorText(DNSServiceErrorType error);

using DNSServiceBrowseReply = void (*)(DNSServiceRef ref, DNSServiceFlags flags,
                                       std::uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                       const char* serviceName, const char* regtype,
                                       const char* replyDomain, void* context);

using DNSServiceResolveReply = void (*)(DNSServiceRef ref, DNSServiceFlags flags,
                                        std::uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                        const char* fullname, const char* hosttarget,
                                        std::uint16_t port, std::uint16_t txtLen,
                                        const unsigned char* txtRecord, void* context);

using DNSServiceQueryRecordReply = void (*)(DNSServiceRef ref, DNSServiceFlags flags,
                                            std::uint32_t interfaceIndex,
                                            DNSServiceErrorType errorCode, const char* fullname,
                                            std::uint16_t rrtype, std::uint16_t rrclass,
                                            std::uint16_t rdlen, const void* rdata,
                                            std::uint32_t ttl, void* context);

// Browses instances of `regtype` ("_netaudio-cmc._udp." or, to browse one subtype only,
// "_netaudio-cmc._udp.,VornaE") in `domain` ("local", null or empty for "local"). Replies carry
// the instance name (raw, not escaped), the base type with a trailing dot, "local." and
// kDNSServiceFlagsAdd on arrival, 0 on departure. Interface 0 browses every interface.
DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* ref, DNSServiceFlags flags,
                                     std::uint32_t interfaceIndex, const char* regtype,
                                     const char* domain, DNSServiceBrowseReply callback,
                                     void* context);

// Not of the published interface: whether the browse `ref` has delivered every answer the
// daemon had when it started (avahi's "all for now": its cache and the first round of
// questions on the network are answered). Answers that come later still arrive as replies.
bool DnssdBrowseAllForNow(DNSServiceRef ref);

// Resolves one instance: the reply carries the host target ("host.local."), the port in network
// byte order and the TXT record's bytes as they were published. A resolve that finds nothing
// within the daemon's own time-out replies with kDNSServiceErr_Timeout.
DNSServiceErrorType DNSServiceResolve(DNSServiceRef* ref, DNSServiceFlags flags,
                                      std::uint32_t interfaceIndex, const char* name,
                                      const char* regtype, const char* domain,
                                      DNSServiceResolveReply callback, void* context);

// Watches the records of one name, type and class over multicast DNS: each record comes with
// kDNSServiceFlagsAdd, and again with 0 when it goes. The daemon keeps such queries running,
// so kDNSServiceFlagsLongLivedQuery is accepted and changes nothing. The daemon does not pass
// on records' TTLs: `ttl` is 0.
DNSServiceErrorType DNSServiceQueryRecord(DNSServiceRef* ref, DNSServiceFlags flags,
                                          std::uint32_t interfaceIndex, const char* fullname,
                                          std::uint16_t rrtype, std::uint16_t rrclass,
                                          DNSServiceQueryRecordReply callback, void* context);

// Asks for a stale record to be checked again. avahi-daemon has no such request: it checks its
// cached records itself (it asks again before their TTL runs out, drops them on a goodbye or
// when they expire, and a resolve of a vanished service ends with kDNSServiceErr_Timeout), so
// this validates its arguments and returns kDNSServiceErr_NoError without asking the daemon.
DNSServiceErrorType DNSServiceReconfirmRecord(DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                              const char* fullname, std::uint16_t rrtype,
                                              std::uint16_t rrclass, std::uint16_t rdlen,
                                              const void* rdata);

// The descriptor that is readable while results wait for `ref`; -1 for a null reference.
int DNSServiceRefSockFD(DNSServiceRef ref);

// Delivers every result waiting for `ref` through its callback, on the calling thread. Never
// blocks: with nothing waiting it returns at once. The callback may deallocate `ref`; delivery
// ends there.
DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef ref);

// Stops everything `ref` does and frees it; no callback runs for it afterwards. Allowed from
// inside the reference's own callback.
void DNSServiceRefDeallocate(DNSServiceRef ref);

// Writes "<escaped instance>.<type>.<domain>." into `fullName` (kDNSServiceMaxDomainName
// bytes). `service` may be null for a name without an instance. BadParam when a part is too
// long or malformed.
DNSServiceErrorType DNSServiceConstructFullName(char* fullName, const char* service,
                                                const char* regtype, const char* domain);

// TXT record helpers over the record's bytes (length-prefixed entries, "key=value" or "key").
// Keys compare without regard to case, as TXT keys do.
const void* TXTRecordGetValuePtr(std::uint16_t txtLen, const void* txtRecord, const char* key,
                                 std::uint8_t* valueLen);
int TXTRecordContainsKey(std::uint16_t txtLen, const void* txtRecord, const char* key);
