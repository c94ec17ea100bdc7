/*
 * Checks the DNS-SD name, result and TXT helpers, and the argument checks of the DNS-SD calls,
 * without any daemon. Covered are service types with an optional comma-separated subtype, the
 * escaping of full names, splitting names into labels and comparing them without regard to case,
 * checking subtype PTR rdata, building resolve replies (including converting host names as avahi
 * writes them), and looking up TXT keys. Most tests run a table of cases through one function and
 * check both the result and what it wrote out.
 */
#include "discovery/dnssd/dnssd_names.h"

#include <gtest/gtest.h>

#include "discovery/dnssd/dnssd.h"
#include "discovery/dnssd/dnssd_results.h"

namespace {

// The cases give the rules for service types. A closing dot is optional. At most one non-empty
// subtype may follow a comma, with or without a leading underscore. Only _udp and _tcp are
// accepted. The service label must start with an underscore. Null and empty input are refused.
TEST(DnssdNames, ServiceTypesAndSubtypes) {
    struct Case {
        const char* regtype;
        bool ok;
        const char* base;
        const char* subtype;
    };
    const Case cases[] = {
        {"_netaudio-cmc._udp.", true, "_netaudio-cmc._udp", ""},
        {"_netaudio-cmc._udp", true, "_netaudio-cmc._udp", ""},
        {"_netaudio-cmc._udp.,VornaE", true, "_netaudio-cmc._udp", "VornaE"},
        {"_netaudio-cmc._udp.,_56ab", true, "_netaudio-cmc._udp", "_56ab"},
        {"_dante-ddm-c._tcp", true, "_dante-ddm-c._tcp", ""},
        {"_netaudio-cmc._udp.,", false, "", ""},
        {"_netaudio-cmc._udp.,a,b", false, "", ""},
        {"_netaudio-cmc._sctp.", false, "", ""},
        {"netaudio-cmc._udp.", false, "", ""},
        {"_netaudio-cmc", false, "", ""},
        {"", false, "", ""},
        {nullptr, false, "", ""},
    };
    for (const Case& c : cases) {
        DnssdServiceType type;
        SCOPED_TRACE(c.regtype ? c.regtype : "(null)");
        ASSERT_EQ(DnssdParseServiceType(c.regtype, type), c.ok);
        // Each case parses into a fresh DnssdServiceType, and after a failed parse both base and
        // subtype must be empty.
        EXPECT_EQ(type.base, c.base);
        EXPECT_EQ(type.subtype, c.subtype);
    }
    DnssdServiceType type;
    // A 64-byte subtype is refused, which is one byte over the 63-byte DNS label limit.
    EXPECT_FALSE(DnssdParseServiceType(("_x._udp," + std::string(64, 'a')).c_str(), type));
}

// In the instance label, a dot becomes \. and a backslash becomes \\. Control characters become
// three decimal digits, so tab (9) becomes \009, while a space is left as it is. A null service
// gives just the type plus the domain. A regtype with a subtype, a bad regtype, or an empty domain
// gives BadParam.
TEST(DnssdNames, FullNamesAreEscaped) {
    struct Case {
        const char* service;
        const char* regtype;
        const char* domain;
        DNSServiceErrorType result;
        const char* full;
    };
    const Case cases[] = {
        {"TKM1-Demo", "_netaudio-cmc._udp.", "local", kDNSServiceErr_NoError,
         "TKM1-Demo._netaudio-cmc._udp.local."},
        {"Stage Left", "_netaudio-cmc._udp", "local.", kDNSServiceErr_NoError,
         "Stage Left._netaudio-cmc._udp.local."},
        {"a.b\\c", "_netaudio-cmc._udp.", "local", kDNSServiceErr_NoError,
         "a\\.b\\\\c._netaudio-cmc._udp.local."},
        {"tab\there", "_netaudio-cmc._udp.", "local", kDNSServiceErr_NoError,
         "tab\\009here._netaudio-cmc._udp.local."},
        {nullptr, "_dante-ddm-c._tcp", "local", kDNSServiceErr_NoError, "_dante-ddm-c._tcp.local."},
        {"x", "_netaudio-cmc._udp.,VornaE", "local", kDNSServiceErr_BadParam, ""},
        {"x", "nonsense", "local", kDNSServiceErr_BadParam, ""},
        {"x", "_netaudio-cmc._udp.", "", kDNSServiceErr_BadParam, ""},
    };
    for (const Case& c : cases) {
        char full[kDNSServiceMaxDomainName];
        EXPECT_EQ(DNSServiceConstructFullName(full, c.service, c.regtype, c.domain), c.result);
        // A failure must still leave an empty string in the buffer, so the caller never reads
        // uninitialized bytes.
        EXPECT_STREQ(full, c.full);
    }
    char full[kDNSServiceMaxDomainName];
    // A 64-byte service label goes over the 63-byte label limit, so the call returns BadParam.
    EXPECT_EQ(DNSServiceConstructFullName(full, std::string(64, 'n').c_str(), "_netaudio-cmc._udp.",
                                          "local"),
              kDNSServiceErr_BadParam);
}

TEST(DnssdNames, SplitAndCompareNames) {
    std::vector<std::string> labels;
    ASSERT_TRUE(DnssdSplitName("a\\.b\\032c.\\\\._udp.local.", labels));
    EXPECT_EQ(labels, (std::vector<std::string>{"a.b c", "\\", "_udp", "local"}));
    // Each of these is refused: an empty name, a lone dot, an empty label, a trailing backslash,
    // an escape with fewer than three digits, a decimal value above 255, and a non-digit inside an
    // escape.
    for (const char* bad : {"", ".", "a..b", "a\\", "a\\25", "a\\256", "a\\2x5"})
        EXPECT_FALSE(DnssdSplitName(bad, labels)) << bad;
    EXPECT_FALSE(DnssdSplitName(std::string(64, 'a'), labels));
    std::string longName;
    // Five labels of 60 bytes take 5 × 61 + 1 = 306 bytes in wire form, which is over the 255-byte
    // name limit even though every label is valid.
    for (int i = 0; i < 5; ++i) longName += std::string(60, 'a') + ".";
    EXPECT_FALSE(DnssdSplitName(longName, labels)) << "over 255 bytes in wire form";

    // The comparison ignores ASCII case and a closing dot. Names that differ in a label, or in a
    // label's length, do not match.
    EXPECT_TRUE(DnssdSameName("Default._Dante-DDM-C._tcp.Example.COM.",
                              "default._dante-ddm-c._tcp.example.com"));
    EXPECT_FALSE(DnssdSameName("a.example.com", "b.example.com"));
    EXPECT_FALSE(DnssdSameName("a.example.com", "a.example.co"));
}

// The rdata must be one uncompressed name: an instance label followed by the given type and
// domain, where type and domain are compared without regard to case. The instance comes back
// unescaped, dots included. A different type, a different domain, a missing instance, a NUL byte
// in the instance, a compression pointer, a missing terminator, a trailing byte, and empty rdata
// must all be refused.
TEST(DnssdResults, SubtypePtrMustPointAtAnInstanceOfTheType) {
    auto wire = [](std::vector<std::string> labels) {
        std::vector<std::uint8_t> out;
        EXPECT_TRUE(DnssdEncodeWireName(labels, out));
        return out;
    };
    struct Case {
        std::vector<std::uint8_t> rdata;
        bool ok;
        const char* instance;
    };
    // After the instance label comes a compression pointer (first byte with its top two bits set)
    // instead of the remaining labels.
    std::vector<std::uint8_t> compressed = {9,   'T', 'K', 'M', '1',  '-',
                                            'D', 'e', 'm', 'o', 0xC0, 12};
    std::vector<std::uint8_t> cut = wire({"TKM1-Demo", "_netaudio-cmc", "_udp", "local"});
    // Removing the last byte drops the zero that ends the name.
    cut.pop_back();
    std::vector<std::uint8_t> trailing = wire({"TKM1-Demo", "_netaudio-cmc", "_udp", "local"});
    trailing.push_back(0);
    const Case cases[] = {
        {wire({"TKM1-Demo", "_netaudio-cmc", "_udp", "local"}), true, "TKM1-Demo"},
        {wire({"Dots.in name", "_NETAUDIO-CMC", "_UDP", "LOCAL"}), true, "Dots.in name"},
        {wire({"TKM1-Demo", "_netaudio-arc", "_udp", "local"}), false, ""},
        {wire({"TKM1-Demo", "_netaudio-cmc", "_udp", "example"}), false, ""},
        {wire({"_netaudio-cmc", "_udp", "local"}), false, ""},
        {wire({std::string("nul\0byte", 8), "_netaudio-cmc", "_udp", "local"}), false, ""},
        {compressed, false, ""},
        {cut, false, ""},
        {trailing, false, ""},
        {{}, false, ""},
    };
    for (const Case& c : cases) {
        // The output starts as "stale" to show that it is always overwritten: with the instance on
        // success, and with an empty string on failure.
        std::string instance = "stale";
        EXPECT_EQ(DnssdInstanceFromSubtypePtr(c.rdata.data(), c.rdata.size(), "_netaudio-cmc._udp",
                                              "local", instance),
                  c.ok);
        EXPECT_EQ(instance, c.instance);
    }
}

// The host target gains a closing dot, and the port is stored in network order. In the TXT bytes,
// an empty entry becomes a single zero length byte.
TEST(DnssdResults, ResolveReplyShape) {
    DnssdResolved out;
    ASSERT_TRUE(DnssdResolvedFrom("TKM1-Demo", "_netaudio-cmc._udp", "local", "TKM1-Demo.local",
                                  8800, {"mf=VornaE", "", "model=_0000000000000008"}, out));
    EXPECT_EQ(out.fullname, "TKM1-Demo._netaudio-cmc._udp.local.");
    EXPECT_EQ(out.hosttarget, "TKM1-Demo.local.");
    const auto* port = reinterpret_cast<const std::uint8_t*>(&out.portNetworkOrder);
    EXPECT_EQ(port[0], 0x22);  // 8800 = 0x2260, most significant byte first
    EXPECT_EQ(port[1], 0x60);
    // The expected bytes are 1 + 9 + 1 + 1 + 23 = 35. The explicit length keeps the embedded zero
    // byte, and the literal is split so that no hex escape can absorb the characters that follow
    // it.
    const std::string expected = std::string(
        "\x09"
        "mf=VornaE"
        "\x00"
        "\x17"
        "model=_0000000000000008",
        35);
    EXPECT_EQ(std::string(out.txt.begin(), out.txt.end()), expected);

    ASSERT_TRUE(DnssdResolvedFrom("x", "_netaudio-cmc._udp", "local", "h.local.", 1, {}, out));
    // With no entries, the TXT record still holds one empty string, so it is a single zero byte.
    EXPECT_EQ(out.txt, std::vector<std::uint8_t>{0}) << "an empty record is one empty entry";
    // A host name that already ends in a dot does not get a second one.
    EXPECT_EQ(out.hosttarget, "h.local.");

    // Each of these is refused: an empty instance, an empty host, a 64-byte instance label, a
    // 1100-byte host, and a 256-byte TXT entry, whose length cannot fit in its one length byte.
    EXPECT_FALSE(DnssdResolvedFrom("", "_netaudio-cmc._udp", "local", "h.local", 1, {}, out));
    EXPECT_FALSE(DnssdResolvedFrom("x", "_netaudio-cmc._udp", "local", "", 1, {}, out));
    EXPECT_FALSE(
        DnssdResolvedFrom(std::string(64, 'x'), "_netaudio-cmc._udp", "local", "h", 1, {}, out));
    EXPECT_FALSE(
        DnssdResolvedFrom("x", "_netaudio-cmc._udp", "local", std::string(1100, 'h'), 1, {}, out));
    const std::string big(256, 'k');
    EXPECT_FALSE(DnssdResolvedFrom("x", "_netaudio-cmc._udp", "local", "h", 1, {big}, out));
}

// avahi's decimal escapes of UTF-8 bytes become the raw bytes, and \032 becomes a space. Escaped
// dots, backslashes and control characters stay escaped. A malformed escape passes through
// unchanged, and every result gains a closing dot.
TEST(DnssdResults, HostNamesAsAvahiWritesThemComeInTheInterfacesForm) {
    // avahi escapes every byte of a label that is not a letter, digit, '-' or '_'; the
    // interface keeps UTF-8 and escapes only the dot, the backslash and control characters.
    const std::pair<const char*, const char*> cases[] = {
        {"B\\195\\188hne-Links.local", "B\xC3\xBChne-Links.local."},
        {"Stage\\032Left.local.", "Stage Left.local."},
        {"dot\\.in\\\\label.local", "dot\\.in\\\\label.local."},
        {"bell\\007.local", "bell\\007.local."},
        {"bad\\9.local", "bad\\9.local."},  // not a name: passed on as it came
    };
    for (const auto& [avahi, api] : cases) {
        DnssdResolved out;
        ASSERT_TRUE(DnssdResolvedFrom("x", "_netaudio-cmc._udp", "local", avahi, 1, {}, out))
            << avahi;
        EXPECT_EQ(out.hosttarget, api) << avahi;
    }
}

// "key=value" gives a pointer to the value and its length. A bare key is present but has no value,
// so the pointer is null with length 0. "key=" gives a non-null pointer with length 0. Keys match
// without regard to case, only as whole keys, and never as empty keys.
TEST(DnssdTxt, ValuesAndKeys) {
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(DnssdTxtFromEntries({"mf=VornaE", "flag", "empty=", "", "ID=42"}, bytes));
    const std::string record(bytes.begin(), bytes.end());
    const auto* txt = record.data();
    const auto len = static_cast<std::uint16_t>(record.size());
    // The length starts at 99 to show that it is overwritten even when no value is returned.
    std::uint8_t valueLength = 99;
    const void* value = TXTRecordGetValuePtr(len, txt, "mf", &valueLength);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(value), valueLength), "VornaE");
    EXPECT_EQ(TXTRecordGetValuePtr(len, txt, "flag", &valueLength), nullptr);
    EXPECT_EQ(valueLength, 0);
    EXPECT_TRUE(TXTRecordContainsKey(len, txt, "flag"));
    ASSERT_NE(TXTRecordGetValuePtr(len, txt, "empty", &valueLength), nullptr);
    EXPECT_EQ(valueLength, 0);
    value = TXTRecordGetValuePtr(len, txt, "id", &valueLength);
    ASSERT_NE(value, nullptr) << "keys compare without regard to case, past an empty entry";
    EXPECT_EQ(std::string(static_cast<const char*>(value), valueLength), "42");
    EXPECT_FALSE(TXTRecordContainsKey(len, txt, "m"));
    EXPECT_FALSE(TXTRecordContainsKey(len, txt, ""));
    // An entry that runs past the end ends the walk.
    const std::string cut = std::string(
        "\x03"
        "a=1"
        "\x09"
        "mf=Vor",
        12);
    EXPECT_TRUE(TXTRecordContainsKey(static_cast<std::uint16_t>(cut.size()), cut.data(), "a"));
    EXPECT_FALSE(TXTRecordContainsKey(static_cast<std::uint16_t>(cut.size()), cut.data(), "mf"));
    // A zero-length record passed with a null pointer contains no key.
    EXPECT_FALSE(TXTRecordContainsKey(0, nullptr, "a"));
}

// Bad arguments must be refused without contacting a daemon. Cases include a bad type, a domain
// other than local, a null callback, and interface index 0x80000000. A reference that starts
// non-null must come back as nullptr. Null references get -1, BadReference, and a no-op
// deallocation.
TEST(DnssdCalls, BadArgumentsAreRefusedBeforeTheDaemonIsAsked) {
    // The value is never dereferenced here. It is only a non-null start value that the refused
    // call must reset to nullptr.
    DNSServiceRef ref = reinterpret_cast<DNSServiceRef>(1);
    auto browseReply = [](DNSServiceRef, DNSServiceFlags, std::uint32_t, DNSServiceErrorType,
                          const char*, const char*, const char*, void*) {};
    EXPECT_EQ(DNSServiceBrowse(&ref, 0, 0, "nonsense", "local", browseReply, nullptr),
              kDNSServiceErr_BadParam);
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(
        DNSServiceBrowse(&ref, 0, 0, "_netaudio-cmc._udp.", "example.com", browseReply, nullptr),
        kDNSServiceErr_BadParam);
    EXPECT_EQ(DNSServiceBrowse(&ref, 0, 0, "_netaudio-cmc._udp.", "local", nullptr, nullptr),
              kDNSServiceErr_BadParam);
    EXPECT_EQ(DNSServiceBrowse(&ref, 0, 0x80000000u, "_netaudio-cmc._udp.", "local", browseReply,
                               nullptr),
              kDNSServiceErr_BadInterfaceIndex);
    // The reconfirm asks about a PTR record (type 12) in class IN (1). A well-formed name returns
    // NoError, while a name with an empty label returns BadParam.
    EXPECT_EQ(
        DNSServiceReconfirmRecord(0, 1, "TKM1-Demo._netaudio-cmc._udp.local.", 12, 1, 0, nullptr),
        kDNSServiceErr_NoError);
    EXPECT_EQ(DNSServiceReconfirmRecord(0, 1, "bad..name", 12, 1, 0, nullptr),
              kDNSServiceErr_BadParam);
    EXPECT_EQ(DNSServiceRefSockFD(nullptr), -1);
    EXPECT_EQ(DNSServiceProcessResult(nullptr), kDNSServiceErr_BadReference);
    DNSServiceRefDeallocate(nullptr);
}

}  // namespace
