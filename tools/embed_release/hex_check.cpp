#include "hex_check.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bootloader/sequence/block_packing.h"

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The updater converts each record into a 256-byte buffer.
constexpr std::size_t kMaxRecordBytes = 256;

std::string CheckRecord(std::string_view line, std::vector<unsigned char>& bytes) {
    if (line.empty() || line[0] != ':') return "does not start with ':'";
    std::string_view digits = line.substr(1);
    if (digits.size() % 2 != 0) return "has an odd number of hex digits";
    bytes.clear();
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        int hi = HexDigit(digits[i]);
        int lo = HexDigit(digits[i + 1]);
        if (hi < 0 || lo < 0) return "holds a character that is not a hex digit";
        bytes.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    if (bytes.size() < 5) return "is shorter than a record";
    if (bytes.size() > kMaxRecordBytes) return "is longer than 256 bytes";
    if (bytes.size() != 5u + bytes[0]) return "has a byte count that disagrees with its length";
    unsigned sum = 0;
    for (unsigned char b : bytes) sum += b;
    if ((sum & 0xFF) != 0) return "has a bad checksum";
    return {};
}

// The image as the updater packs it: it must hold data, and every block must reach the unit
// over the smallest route, whatever the sequence number and CRC of its frame turn out to be.
std::string CheckBlocks(const std::vector<std::vector<unsigned char>>& records) {
    std::size_t next = 0;
    const PackingReport packing = ::CheckPacking(
        [&](std::uint8_t* destination, std::size_t space) -> std::uint16_t {
            if (next == records.size() || space == 0) return 0;
            const std::vector<unsigned char>& record = records[next++];
            const std::size_t n = std::min(record.size(), space);
            std::memcpy(destination, record.data(), n);
            return static_cast<std::uint16_t>(n);
        },
        kDomainRouteLimit);
    if (packing.dataRecords == 0) return "the image holds no data records";
    if (packing.firstOversizedBlock != 0)
        return "block " + std::to_string(packing.firstOversizedBlock) + " of " +
               std::to_string(kRecordsPerBlock) + " records takes up to " +
               std::to_string(packing.largestFrame) + " bytes framed, more than the " +
               std::to_string(kDomainRouteLimit) + " bytes a route to a unit carries";
    return {};
}

}  // namespace

std::string CheckIntelHex(std::string_view text, std::size_t* recordCount) {
    std::vector<unsigned char> bytes;
    std::vector<std::vector<unsigned char>> recordBytes;
    std::size_t lineNumber = 0;
    std::size_t records = 0;
    int lastType = -1;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Lines end at any run of CR and LF bytes, as the updater's loader reads them.
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
        ++lineNumber;
        if (line.empty()) continue;
        std::string fault = CheckRecord(line, bytes);
        if (!fault.empty()) return "line " + std::to_string(lineNumber) + " " + fault;
        if (lastType == 1)
            return "line " + std::to_string(lineNumber) + " follows the end-of-file record";
        lastType = bytes[3];
        ++records;
        recordBytes.push_back(bytes);
    }
    if (lastType != 1) return "the image does not end with an end-of-file record";
    if (text.empty() || (text.back() != '\n' && text.back() != '\r')) {
        // The loader never delivers a last line without a line end: the record would be lost.
        return "the last line has no line end";
    }
    if (std::string fault = CheckBlocks(recordBytes); !fault.empty()) return fault;
    if (recordCount) *recordCount = records;
    return {};
}
