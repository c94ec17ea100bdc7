/*
 * Packs records from a NextRecordFn into fixed-size blocks and measures how large each block's
 * framed ProgramRecords command could get on the wire. CheckPacking calls FillBlock repeatedly
 * until it returns 0. A counting callback tallies records as they are taken, and
 * WorstCaseRecordsFrame sizes each filled block.
 */
#include "bootloader/sequence/block_packing.h"

#include <algorithm>
#include <vector>

#include "bootloader/session/frame_codec.h"

namespace {

constexpr std::size_t kSequenceBytes = 4;
constexpr std::size_t kCrcBytes = 2;
constexpr std::uint8_t kDataRecord = 0x00;
constexpr std::size_t kTypeOffset = 3;

bool NeedsEscape(std::uint8_t byte) {
    return byte == kFrameStart || byte == kFrameEnd || byte == kFrameEscape;
}

}  // namespace

std::size_t FillBlock(const NextRecordFn& next, std::uint8_t* block,
                      const std::function<void(const std::uint8_t*, std::size_t)>& onRecord) {
    std::size_t length = 0;
    for (int i = 0; i < kRecordsPerBlock; ++i) {
        // Each call gets only the space left, so the records never overrun kBlockBytes.
        const std::uint16_t got = next(block + length, kBlockBytes - length);
        if (got == 0) break;
        if (onRecord) onRecord(block + length, got);
        length += got;
    }
    return length;
}

std::size_t WorstCaseRecordsFrame(const std::uint8_t* block, std::size_t length) {
    // Start and end byte, the command byte (never one to escape in either form), then the
    // sequence number and CRC at two bytes each, and the payload as it escapes.
    std::size_t bytes = 2 + 1 + 2 * (kSequenceBytes + kCrcBytes) + length;
    // Each payload byte equal to a frame marker gains one escape byte. For example, 100 bytes with
    // 3 such bytes give 2+1+12+100+3 = 118.
    bytes += static_cast<std::size_t>(std::count_if(block, block + length, NeedsEscape));
    return bytes;
}

PackingReport CheckPacking(const NextRecordFn& next, std::size_t limit) {
    PackingReport report;
    std::vector<std::uint8_t> block(kBlockBytes);
    auto count = [&report](const std::uint8_t* record, std::size_t length) {
        ++report.records;
        // A record of 4 bytes or fewer counts as a record but never as a data record.
        if (length > kTypeOffset && record[kTypeOffset] == kDataRecord) ++report.dataRecords;
    };
    for (;;) {
        const std::size_t length = FillBlock(next, block.data(), count);
        if (length == 0) break;
        ++report.blocks;
        const std::size_t frame = WorstCaseRecordsFrame(block.data(), length);
        report.largestFrame = std::max(report.largestFrame, frame);
        // Only the first oversized block is kept. Its number counts from 1 because blocks was just
        // incremented.
        if (frame > limit && report.firstOversizedBlock == 0)
            report.firstOversizedBlock = report.blocks;
    }
    return report;
}
