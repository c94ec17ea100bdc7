// Builds DNS replies for the tests: a header, the question and records, with names written
// plainly or as compression pointers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class DnsReplyBuilder {
  public:
    // The flags word puts rcode in its low four bits; for example rcode 3 gives 0x8183. The four
    // counts start at zero.
    DnsReplyBuilder(std::uint16_t id, int rcode) {
        put16(id);
        put16(static_cast<std::uint16_t>(0x8180 | rcode));  // response, RD, RA
        for (int i = 0; i < 4; ++i) put16(0);
    }
    DnsReplyBuilder& question(const std::string& name, std::uint16_t type) {
        // Sets the low byte of the question count; a second call still leaves it at 1.
        bytes_[5] = 1;
        // Remembers the question name's offset for compression pointers; it is 12, the end of the
        // header, for the first question.
        questionAt_ = bytes_.size();
        putName(name);
        put16(type);
        put16(1);
        return *this;
    }
    // A record named like the question (a compression pointer to it) or by `name`.
    DnsReplyBuilder& record(const std::string& name, std::uint16_t type,
                            const std::vector<std::uint8_t>& rdata) {
        // Raises only the low byte of the answer count, so it wraps after 255 records.
        ++bytes_[7];
        if (name.empty()) {
            // With the question at offset 12 this writes 0xC00C.
            put16(static_cast<std::uint16_t>(0xC000 | questionAt_));
        } else {
            putName(name);
        }
        put16(type);
        put16(1);
        // The 32-bit TTL is written as two halves, 0 and 120, giving 120 s.
        put16(0);
        put16(120);
        put16(static_cast<std::uint16_t>(rdata.size()));
        bytes_.insert(bytes_.end(), rdata.begin(), rdata.end());
        return *this;
    }
    // SRV rdata: priority 0, weight 0, the port, then the target written out in full. The private
    // constructor keeps a header out of it.
    static std::vector<std::uint8_t> Srv(std::uint16_t port, const std::string& target) {
        DnsReplyBuilder b;
        b.put16(0);
        b.put16(0);
        b.put16(port);
        b.putName(target);
        return b.bytes_;
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    DnsReplyBuilder() = default;
    void put16(std::uint16_t v) {
        bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
        bytes_.push_back(static_cast<std::uint8_t>(v));
    }
    // Writes each dot-separated label after its length byte, then a zero byte. "ddm.example"
    // becomes 3 "ddm" 7 "example" 0. A trailing dot adds no empty label, so "a.b." and "a.b"
    // encode alike.
    void putName(const std::string& name) {
        std::size_t start = 0;
        while (start < name.size()) {
            std::size_t dot = name.find('.', start);
            if (dot == std::string::npos) dot = name.size();
            bytes_.push_back(static_cast<std::uint8_t>(dot - start));
            bytes_.insert(bytes_.end(), name.begin() + start, name.begin() + dot);
            start = dot + 1;
        }
        bytes_.push_back(0);
    }

    std::vector<std::uint8_t> bytes_;
    std::size_t questionAt_ = 12;
};
