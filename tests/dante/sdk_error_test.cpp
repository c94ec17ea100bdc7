/*
 * Pins the SDK error table. Every enumerator has its own name and a lower-case description, chosen
 * enumerators carry fixed numeric values and texts, and SdkErrorText formats success, ordinary and
 * system errors. It also checks how errno values and getaddrinfo results map to SdkError. The
 * value table and the errno table are parameterised suites with one test instance per row, and the
 * expected system-error texts use Linux errno numbers.
 */
#include "dante/runtime/sdk_error.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

namespace {

TEST(SdkErrorTable, EveryValueHasItsOwnNameAndALowerCaseDescription) {
    std::set<std::string> names, descriptions;
    // Walks each ordinal from 0 to kSdkErrorCount - 1. The sets keep only distinct strings, so a
    // duplicate name or description shows up as a size below 49.
    for (int v = 0; v < kSdkErrorCount; ++v) {
        const auto e = static_cast<SdkError>(v);
        const std::string name = SdkErrorName(e), description = SdkErrorDescription(e);
        EXPECT_NE(name, "?") << v;
        names.insert(name);
        descriptions.insert(description);
        // Only ASCII capitals are rejected, so digits, spaces and hyphens such as those in
        // "system-specific error" pass.
        for (char c : description) EXPECT_FALSE(c >= 'A' && c <= 'Z') << description;
    }
    EXPECT_EQ(names.size(), 49u);
    EXPECT_EQ(descriptions.size(), 49u);
    // An ordinal just past the end and one below zero both fall back to the "?" name.
    EXPECT_STREQ(SdkErrorName(static_cast<SdkError>(49)), "?");
    EXPECT_STREQ(SdkErrorName(static_cast<SdkError>(-1)), "?");
}

struct NamedValue {
    SdkError error;
    int value;
    const char* name;
    const char* description;
};

class SdkErrorNames : public ::testing::TestWithParam<NamedValue> {};

TEST_P(SdkErrorNames, ValueNameAndDescription) {
    const NamedValue& p = GetParam();
    // The numeric values have gaps (3, 5, 8, 10, ...), so each row states its value outright.
    EXPECT_EQ(SdkErrorValue(p.error), p.value);
    EXPECT_STREQ(SdkErrorName(p.error), p.name);
    EXPECT_STREQ(SdkErrorDescription(p.error), p.description);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SdkErrorNames,
    ::testing::Values(NamedValue{SdkError::SUCCESS, 0, "SUCCESS", "success"},
                      NamedValue{SdkError::DONE, 1, "DONE", "operation done"},
                      NamedValue{SdkError::SYSTEM, 2, "SYSTEM", "system-specific error"},
                      NamedValue{SdkError::INVALIDPARAMETER, 3, "INVALIDPARAMETER",
                                 "invalid parameter"},
                      NamedValue{SdkError::INVALIDSTATE, 5, "INVALIDSTATE", "invalid state"},
                      NamedValue{SdkError::TRUNCATED, 8, "TRUNCATED", "message truncated"},
                      NamedValue{SdkError::TIMEDOUT, 10, "TIMEDOUT", "operation timed out"},
                      NamedValue{SdkError::NOTFOUND, 11, "NOTFOUND", "object or item not found"},
                      NamedValue{SdkError::CONNREFUSED, 23, "CONNREFUSED", "connection refused"},
                      NamedValue{SdkError::CONNRESET, 24, "CONNRESET", "connection reset"},
                      NamedValue{SdkError::MSGSIZE, 31, "MSGSIZE", "message too long"},
                      NamedValue{SdkError::NOBUFS, 35, "NOBUFS", "no buffers"},
                      NamedValue{SdkError::NOTCONN, 40, "NOTCONN", "not connected"},
                      NamedValue{SdkError::NOTINITIALISED, 41, "NOTINITIALISED", "not initialised"},
                      NamedValue{SdkError::NOTRUNNING, 48, "NOTRUNNING", "not running"}));

TEST(SdkErrorText, FormatsOfSuccessOrdinaryAndSystemErrors) {
    EXPECT_EQ(SdkErrorText(SdkError::SUCCESS, 0), "success");
    // A non-success text is the description followed by the value as four hex digits and the name:
    // TIMEDOUT is 10 = 0x000a and NOTRUNNING is 48 = 0x0030.
    EXPECT_EQ(SdkErrorText(SdkError::TIMEDOUT, 0), "operation timed out: (0x000a=TIMEDOUT)");
    EXPECT_EQ(SdkErrorText(SdkError::NOTRUNNING, 0), "not running: (0x0030=NOTRUNNING)");
    // SYSTEM prints the strerror text and the errno in hex in place of the SDK value and name;
    // ENOEXEC is 8 on Linux, hence 0x0008.
    EXPECT_EQ(SdkErrorText(SdkError::SYSTEM, ENOEXEC),
              std::string("System error: ") + std::strerror(ENOEXEC) + ": (0x0008)");
    // Without an explicit number the thread's current errno is the system error.
    errno = EIO;
    // EIO is 5 on Linux, giving 0x0005. errno is set directly before the call because any library
    // call in between may change it.
    EXPECT_EQ(SdkErrorText(SdkError::SYSTEM),
              std::string("System error: ") + std::strerror(EIO) + ": (0x0005)");
}

struct ErrnoCase {
    int err;
    SdkError expected;
};

class SdkErrorFromErrnoTable : public ::testing::TestWithParam<ErrnoCase> {};

// On failure the message also names what the errno actually mapped to.
TEST_P(SdkErrorFromErrnoTable, Maps) {
    EXPECT_EQ(SdkErrorFromErrno(GetParam().err), GetParam().expected)
        << GetParam().err << " -> " << SdkErrorName(SdkErrorFromErrno(GetParam().err));
}

// EWOULDBLOCK and EAGAIN both count as TIMEDOUT, as an empty receive in the socket test reports.
// Errno values with no SDK counterpart, such as ENOEXEC and EIO, become SYSTEM.
INSTANTIATE_TEST_SUITE_P(
    Linux, SdkErrorFromErrnoTable,
    ::testing::Values(
        ErrnoCase{0, SdkError::SUCCESS}, ErrnoCase{EWOULDBLOCK, SdkError::TIMEDOUT},
        ErrnoCase{EAGAIN, SdkError::TIMEDOUT}, ErrnoCase{ETIMEDOUT, SdkError::TIMEDOUT},
        ErrnoCase{ECONNREFUSED, SdkError::CONNREFUSED}, ErrnoCase{ECONNRESET, SdkError::CONNRESET},
        ErrnoCase{EINVAL, SdkError::INVALIDPARAMETER}, ErrnoCase{ENOMEM, SdkError::NOMEMORY},
        ErrnoCase{EINTR, SdkError::INTERRUPTED}, ErrnoCase{ENOENT, SdkError::NOTFOUND},
        ErrnoCase{EACCES, SdkError::ACCES}, ErrnoCase{EADDRINUSE, SdkError::ADDRINUSE},
        ErrnoCase{EMSGSIZE, SdkError::MSGSIZE}, ErrnoCase{ENETUNREACH, SdkError::NETUNREACH},
        ErrnoCase{ENOBUFS, SdkError::NOBUFS}, ErrnoCase{ENOTCONN, SdkError::NOTCONN},
        ErrnoCase{ENOTSOCK, SdkError::NOTSOCK}, ErrnoCase{EBADF, SdkError::BADF},
        ErrnoCase{EHOSTUNREACH, SdkError::HOSTUNREACH},
        ErrnoCase{EOPNOTSUPP, SdkError::NOTSUPPORTED}, ErrnoCase{ENOEXEC, SdkError::SYSTEM},
        ErrnoCase{EIO, SdkError::SYSTEM}));

// getaddrinfo's temporary failure, permanent failure and unknown name map to TRYAGAIN, NORECOVERY
// and NODATA; 0 is success.
TEST(SdkErrorFromAddrInfo, ResolverOutcomes) {
    EXPECT_EQ(SdkErrorFromAddrInfo(0), SdkError::SUCCESS);
    EXPECT_EQ(SdkErrorFromAddrInfo(EAI_AGAIN), SdkError::TRYAGAIN);
    EXPECT_EQ(SdkErrorFromAddrInfo(EAI_FAIL), SdkError::NORECOVERY);
    EXPECT_EQ(SdkErrorFromAddrInfo(EAI_NONAME), SdkError::NODATA);
}

}  // namespace
