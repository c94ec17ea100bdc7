#pragma once

#include <string>

// The result of every Dante-side operation. The numbering is shared by every module of the
// Dante side (callers compare, log and forward these values), so it never changes.
// The formatter cannot lay out an attribute on an enum.
// clang-format off
enum class [[nodiscard]] SdkError : int {
    SUCCESS = 0,
    DONE = 1,
    SYSTEM = 2,
    INVALIDPARAMETER = 3,
    INVALIDDATA = 4,
    INVALIDSTATE = 5,
    NOMEMORY = 6,
    INTERRUPTED = 7,
    TRUNCATED = 8,
    NOTSUPPORTED = 9,
    TIMEDOUT = 10,
    NOTFOUND = 11,
    DNSSDFAIL = 12,
    RANGE = 13,
    POLICY = 14,
    VERSION = 15,
    ACCES = 16,
    ADDRINUSE = 17,
    ADDRNOTAVAIL = 18,
    AFNOSUPPORT = 19,
    ALREADY = 20,
    BADF = 21,
    CONNABORTED = 22,
    CONNREFUSED = 23,
    CONNRESET = 24,
    DESTADDRREQ = 25,
    FAULT = 26,
    HOSTUNREACH = 27,
    INPROGRESS = 28,
    ISCONN = 29,
    MFILE = 30,
    MSGSIZE = 31,
    NETDOWN = 32,
    NETRESET = 33,
    NETUNREACH = 34,
    NOBUFS = 35,
    NODATA = 36,
    NODEV = 37,
    NOPROTOOPT = 38,
    NORECOVERY = 39,
    NOTCONN = 40,
    NOTINITIALISED = 41,
    NOTSOCK = 42,
    PROTONOSUPPORT = 43,
    PROTOTYPE = 44,
    SHUTDOWN = 45,
    SOCKTNOSUPPORT = 46,
    TRYAGAIN = 47,
    NOTRUNNING = 48,
};
// clang-format on

// Number of defined values (0 .. kSdkErrorCount - 1).
inline constexpr int kSdkErrorCount = 49;

inline constexpr int SdkErrorValue(SdkError e) {
    return static_cast<int>(e);
}

// "SUCCESS", "TIMEDOUT", ...; "?" for a value outside the table.
const char* SdkErrorName(SdkError e);

// The short lower-case description: "success", "operation timed out", ...; "unknown error"
// for a value outside the table.
const char* SdkErrorDescription(SdkError e);

// The text shown in log lines:
//   SUCCESS -> "success"
//   SYSTEM  -> "System error: <message of systemErrno>: (0x<systemErrno, 4 hex digits>)"
//   other   -> "<description>: (0x<value, 4 hex digits>=<name>)"
std::string SdkErrorText(SdkError e, int systemErrno);

// The same with the calling thread's current errno as the system error.
std::string SdkErrorText(SdkError e);

// Maps a Linux errno value to its SdkError; anything without a counterpart is SYSTEM and 0 is
// SUCCESS. A would-block (EAGAIN/EWOULDBLOCK) is TIMEDOUT: the receive loops read that as
// "nothing more to read".
SdkError SdkErrorFromErrno(int err);

// Maps a getaddrinfo() result (EAI_*) to its SdkError (EAI_SYSTEM goes through errno).
SdkError SdkErrorFromAddrInfo(int eai);
