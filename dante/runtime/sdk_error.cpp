/*
 * Maps SdkError values to names and descriptions through a table indexed by the numeric value, and
 * formats them into messages. It also translates errno and getaddrinfo codes into SdkError values.
 * Several system codes collapse into one SdkError, and unlisted ones become SYSTEM, so the exact
 * system code is lost unless the caller keeps it.
 */
#include "dante/runtime/sdk_error.h"

#include <netdb.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// name is the enumerator's spelling; description is the readable text.
struct ErrorInfo {
    const char* name;
    const char* description;
};

// Indexed by value.
constexpr ErrorInfo kErrors[kSdkErrorCount] = {
    {"SUCCESS", "success"},
    {"DONE", "operation done"},
    {"SYSTEM", "system-specific error"},
    {"INVALIDPARAMETER", "invalid parameter"},
    {"INVALIDDATA", "invalid data"},
    {"INVALIDSTATE", "invalid state"},
    {"NOMEMORY", "out of memory"},
    {"INTERRUPTED", "interrupted"},
    {"TRUNCATED", "message truncated"},
    {"NOTSUPPORTED", "operation not supported"},
    {"TIMEDOUT", "operation timed out"},
    {"NOTFOUND", "object or item not found"},
    {"DNSSDFAIL", "dns-sd failure"},
    {"RANGE", "value out of range"},
    {"POLICY", "not permitted by policy"},
    {"VERSION", "version mismatch"},
    {"ACCES", "permission denied"},
    {"ADDRINUSE", "address in use"},
    {"ADDRNOTAVAIL", "address not available"},
    {"AFNOSUPPORT", "address family not supported"},
    {"ALREADY", "operation already in progress"},
    {"BADF", "bad file descriptor"},
    {"CONNABORTED", "connection aborted"},
    {"CONNREFUSED", "connection refused"},
    {"CONNRESET", "connection reset"},
    {"DESTADDRREQ", "destination address required"},
    {"FAULT", "bad address"},
    {"HOSTUNREACH", "host unreachable"},
    {"INPROGRESS", "operation in progress"},
    {"ISCONN", "already connected"},
    {"MFILE", "too many open files"},
    {"MSGSIZE", "message too long"},
    {"NETDOWN", "network down"},
    {"NETRESET", "network reset"},
    {"NETUNREACH", "network unreachable"},
    {"NOBUFS", "no buffers"},
    {"NODATA", "no data"},
    {"NODEV", "no such device"},
    {"NOPROTOOPT", "protocol option not available"},
    {"NORECOVERY", "non-recoverable error"},
    {"NOTCONN", "not connected"},
    {"NOTINITIALISED", "not initialised"},
    {"NOTSOCK", "not a socket"},
    {"PROTONOSUPPORT", "protocol not supported"},
    {"PROTOTYPE", "wrong protocol type"},
    {"SHUTDOWN", "socket shut down"},
    {"SOCKTNOSUPPORT", "socket type not supported"},
    {"TRYAGAIN", "try again"},
    {"NOTRUNNING", "not running"},
};

const ErrorInfo* Info(SdkError e) {
    const int v = SdkErrorValue(e);
    // Relies on kErrors holding one entry per value in enum order. A value outside
    // 0..kSdkErrorCount-1 yields null, and callers then fall back to "?" or "unknown error".
    return (v >= 0 && v < kSdkErrorCount) ? &kErrors[v] : nullptr;
}

}  // namespace

const char* SdkErrorName(SdkError e) {
    const ErrorInfo* info = Info(e);
    return info ? info->name : "?";
}

const char* SdkErrorDescription(SdkError e) {
    const ErrorInfo* info = Info(e);
    return info ? info->description : "unknown error";
}

// SUCCESS gives a fixed word, SYSTEM gives the system's text for systemErrno, and every other
// value ignores systemErrno. NOMEMORY (value 6) formats as "out of memory: (0x0006=NOMEMORY)".
std::string SdkErrorText(SdkError e, int systemErrno) {
    if (e == SdkError::SUCCESS) return "success";
    // snprintf truncates any message longer than this buffer.
    char buf[256];
    if (e == SdkError::SYSTEM) {
        char msg[128];
        // strerror_r (GNU form) returns the text, not necessarily in `msg`.
        const char* text = strerror_r(systemErrno, msg, sizeof msg);
        std::snprintf(buf, sizeof buf, "System error: %s: (0x%04x)", text,
                      static_cast<unsigned>(systemErrno));
    } else {
        std::snprintf(buf, sizeof buf, "%s: (0x%04x=%s)", SdkErrorDescription(e),
                      static_cast<unsigned>(SdkErrorValue(e)), SdkErrorName(e));
    }
    return buf;
}

std::string SdkErrorText(SdkError e) {
    // Reads errno at the moment of the call, so it has to run before any other call can change
    // errno.
    return SdkErrorText(e, errno);
}

SdkError SdkErrorFromErrno(int err) {
    // Unlisted codes become SYSTEM, so a caller that wants the detail must keep errno itself and
    // pass it to SdkErrorText.
    switch (err) {
        case 0:
            return SdkError::SUCCESS;
        case EINVAL:
            return SdkError::INVALIDPARAMETER;
        case ENOMEM:
            return SdkError::NOMEMORY;
        case EINTR:
            return SdkError::INTERRUPTED;
        case EOPNOTSUPP:
            return SdkError::NOTSUPPORTED;  // == ENOTSUP on Linux
        case ETIMEDOUT:
            return SdkError::TIMEDOUT;
        // EAGAIN maps to TIMEDOUT, the same as ETIMEDOUT, so a non-blocking call with nothing
        // ready reads as a timeout.
        case EAGAIN:
            return SdkError::TIMEDOUT;  // == EWOULDBLOCK on Linux
        case ENOENT:
            return SdkError::NOTFOUND;
        case EACCES:
        // Both permission errors become ACCES.
        case EPERM:
            return SdkError::ACCES;
        case EADDRINUSE:
            return SdkError::ADDRINUSE;
        case EADDRNOTAVAIL:
            return SdkError::ADDRNOTAVAIL;
        case EAFNOSUPPORT:
            return SdkError::AFNOSUPPORT;
        case EALREADY:
            return SdkError::ALREADY;
        case EBADF:
            return SdkError::BADF;
        case ECONNABORTED:
            return SdkError::CONNABORTED;
        case ECONNREFUSED:
            return SdkError::CONNREFUSED;
        case ECONNRESET:
            return SdkError::CONNRESET;
        case EDESTADDRREQ:
            return SdkError::DESTADDRREQ;
        case EFAULT:
            return SdkError::FAULT;
        case EHOSTUNREACH:
            return SdkError::HOSTUNREACH;
        case EINPROGRESS:
            return SdkError::INPROGRESS;
        case EISCONN:
            return SdkError::ISCONN;
        case EMFILE:
        // The per-process and system-wide descriptor limits both become MFILE.
        case ENFILE:
            return SdkError::MFILE;
        case EMSGSIZE:
            return SdkError::MSGSIZE;
        case ENETDOWN:
            return SdkError::NETDOWN;
        case ENETRESET:
            return SdkError::NETRESET;
        case ENETUNREACH:
            return SdkError::NETUNREACH;
        case ENOBUFS:
            return SdkError::NOBUFS;
        case ENODATA:
            return SdkError::NODATA;
        case ENODEV:
        // ENXIO is reported the same as a missing device.
        case ENXIO:
            return SdkError::NODEV;
        case ENOPROTOOPT:
            return SdkError::NOPROTOOPT;
        case ENOTCONN:
            return SdkError::NOTCONN;
        case ENOTSOCK:
            return SdkError::NOTSOCK;
        case EPROTONOSUPPORT:
            return SdkError::PROTONOSUPPORT;
        case EPROTOTYPE:
            return SdkError::PROTOTYPE;
        case ESHUTDOWN:
        case EPIPE:
            return SdkError::SHUTDOWN;  // a send after shutdown gives EPIPE here
        case ESOCKTNOSUPPORT:
            return SdkError::SOCKTNOSUPPORT;
        default:
            return SdkError::SYSTEM;
    }
}

// Translates getaddrinfo result codes. EAI_NONAME and EAI_NODATA, where the platform defines the
// latter, both become NODATA.
SdkError SdkErrorFromAddrInfo(int eai) {
    switch (eai) {
        case 0:
            return SdkError::SUCCESS;
        case EAI_AGAIN:
            return SdkError::TRYAGAIN;
        case EAI_FAIL:
            return SdkError::NORECOVERY;
        case EAI_NONAME:
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
            return SdkError::NODATA;
        case EAI_MEMORY:
            return SdkError::NOMEMORY;
        case EAI_FAMILY:
            return SdkError::AFNOSUPPORT;
        case EAI_SOCKTYPE:
            return SdkError::SOCKTNOSUPPORT;
        case EAI_SERVICE:
            return SdkError::NOTFOUND;
        case EAI_BADFLAGS:
            return SdkError::INVALIDPARAMETER;
        case EAI_SYSTEM:
            // EAI_SYSTEM means errno holds the cause, so errno must still be unchanged from the
            // failed lookup when this runs.
            return SdkErrorFromErrno(errno);
        default:
            // Codes not listed above become SYSTEM.
            return SdkError::SYSTEM;
    }
}
