/*
 * Converts between DNS-SD's escaped dotted names, raw labels and wire form, and checks the type
 * and domain strings a browse is given. DnssdSplitName undoes escapes while counting the wire
 * length. DnssdEncodeWireName and DnssdDecodeWireName go between labels and length-prefixed bytes.
 * DnssdSameName compares letters without regard to case, for ASCII only. DnssdParseServiceType
 * splits off an optional subtype after the comma and checks the base through DnssdSplitName.
 * DnssdParseDomain accepts only names equal to "local" under that comparison.
 */
#include "discovery/dnssd/dnssd_names.h"

#include <cstdio>
#include <cstring>

#include "common/byte_io.h"

namespace {

char LowerAscii(char c) {
    // Only ASCII letters are folded; bytes 0x80 and up must match exactly.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view WithoutTrailingDot(std::string_view name) {
    // An escaped dot ("\.") at the end belongs to the last label.
    if (!name.empty() && name.back() == '.' && !(name.size() >= 2 && name[name.size() - 2] == '\\'))
        name.remove_suffix(1);
    return name;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A service type label: '_' and at least one more character.
bool IsServiceLabel(const std::string& label) {
    return label.size() >= 2 && label[0] == '_';
}

}  // namespace

void DnssdAppendEscapedLabel(std::string_view label, std::string& out) {
    for (char c : label) {
        const auto byte = static_cast<unsigned char>(c);
        // A '.' or '\' gets a backslash in front. Control bytes and DEL become three decimal
        // digits, so byte 9 becomes "\009". Bytes 0x80 and up pass unchanged.
        if (c == '.' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\%03u", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
}

bool DnssdSplitName(std::string_view dotted, std::vector<std::string>& labels) {
    labels.clear();
    dotted = WithoutTrailingDot(dotted);
    if (dotted.empty()) return false;
    std::string label;
    // The count starts at 1 for the root's zero byte, and each label adds its length plus one
    // length byte. So "_a._udp.local" costs 1 + 3 + 5 + 6 = 15.
    std::size_t wire = 1;  // the final zero byte
    auto finish = [&]() {
        if (label.empty() || label.size() > kDnsMaxLabel) return false;
        wire += 1 + label.size();
        labels.push_back(label);
        label.clear();
        return wire <= kDnsMaxWireName;
    };
    for (std::size_t i = 0; i < dotted.size(); ++i) {
        const char c = dotted[i];
        if (c == '.') {
            if (!finish()) return false;
        } else if (c == '\\') {
            if (i + 1 >= dotted.size()) return false;
            // A backslash followed by a digit needs exactly three digits and a value of at most
            // 255; "\046" yields '.'.
            if (IsDigit(dotted[i + 1])) {
                if (i + 3 >= dotted.size() || !IsDigit(dotted[i + 2]) || !IsDigit(dotted[i + 3]))
                    return false;
                const int value = (dotted[i + 1] - '0') * 100 + (dotted[i + 2] - '0') * 10 +
                                  (dotted[i + 3] - '0');
                if (value > 255) return false;
                label += static_cast<char>(value);
                i += 3;
            } else {
                // Any other escaped character is taken literally, so "\." puts a dot inside the
                // label.
                label += dotted[++i];
            }
        } else {
            label += c;
        }
        // Checked after every character, so an overlong label fails at once instead of at the next
        // dot.
        if (label.size() > kDnsMaxLabel) return false;
    }
    return finish();
}

bool DnssdEncodeWireName(const std::vector<std::string>& labels, std::vector<std::uint8_t>& out) {
    out.clear();
    for (const std::string& label : labels) {
        if (label.empty() || label.size() > kDnsMaxLabel) return false;
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
    }
    out.push_back(0);
    return out.size() <= kDnsMaxWireName;
}

bool DnssdDecodeWireName(const std::uint8_t* data, std::size_t size,
                         std::vector<std::string>& labels) {
    labels.clear();
    // Anything longer than a full wire name is refused before a byte is read.
    if (size > kDnsMaxWireName) return false;
    ByteReader reader(data, size);
    std::size_t at = 0;
    for (;;) {
        const std::uint8_t length = reader.u8(at);
        if (!reader.ok()) return false;
        ++at;
        // The zero byte must be the very last byte, with at least one label before it. A bare root
        // name, or data after the zero, fails.
        if (length == 0) return at == size && !labels.empty();
        // A compression pointer or an extended label type has no place in stored record data.
        if (length > kDnsMaxLabel || !reader.has(at, length)) return false;
        labels.emplace_back(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }
}

bool DnssdSameName(std::string_view a, std::string_view b) {
    a = WithoutTrailingDot(a);
    b = WithoutTrailingDot(b);
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

bool DnssdParseServiceType(const char* regtype, DnssdServiceType& out) {
    out = {};
    if (regtype == nullptr) return false;
    std::string_view text(regtype);
    const std::size_t comma = text.find(',');
    // Without a comma, substr with npos takes the whole text as the base.
    std::string_view base = text.substr(0, comma);
    if (comma != std::string_view::npos) {
        std::string_view subtype = text.substr(comma + 1);
        // A second comma fails rather than browsing several subtypes. The subtype is kept as raw
        // text and is not unescaped.
        if (subtype.empty() || subtype.size() > kDnsMaxLabel ||
            subtype.find(',') != std::string_view::npos)
            return false;
        out.subtype.assign(subtype);
    }
    std::vector<std::string> labels;
    // The base needs exactly two labels: "_netaudio-cmc._udp." passes, while "_x._udp.local" has
    // three and fails.
    if (!DnssdSplitName(base, labels) || labels.size() != 2) return false;
    if (!IsServiceLabel(labels[0]) || (labels[1] != "_udp" && labels[1] != "_tcp")) return false;
    out.base = labels[0] + "." + labels[1];
    return true;
}

bool DnssdParseDomain(const char* domain, std::string& out) {
    if (domain == nullptr || domain[0] == 0) {
        out = "local";
        return true;
    }
    // Any case and a trailing dot are accepted ("LOCAL." passes), but the stored domain is always
    // the lowercase "local" without a dot.
    if (!DnssdSameName(domain, "local")) return false;
    out = "local";
    return true;
}
