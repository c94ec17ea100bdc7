#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// How the update packs the image into ProgramRecords blocks, and whether every block of an
// image so packed can reach the unit. The update checks this before it erases anything, and
// the release build runs the same check, so an image that could leave a unit erased and
// unprogrammable is refused before it does harm.

inline constexpr int kRecordsPerBlock = 8;
inline constexpr std::size_t kBlockBytes = 2048;

// The largest message each route to a unit carries: a ConMon body less the transport frame's
// envelope, and on the domain route the smaller control-message body less the same envelope.
inline constexpr std::size_t kConMonRouteLimit = 1436;
inline constexpr std::size_t kDomainRouteLimit = 1308;

// Hands out the next record in byte form, cut to `space` bytes, and moves on; 0 at the end.
using NextRecordFn = std::function<std::uint16_t(std::uint8_t*, std::size_t)>;

// Fills `block` (kBlockBytes) with up to kRecordsPerBlock records from `next`; the bytes used,
// 0 when the image is exhausted. `onRecord` (may be empty) sees each record as it is taken.
std::size_t FillBlock(const NextRecordFn& next, std::uint8_t* block,
                      const std::function<void(const std::uint8_t*, std::size_t)>& onRecord = {});

// The most bytes the framed ProgramRecords command carrying `block` can take on the wire,
// whatever its sequence number and CRC turn out to be: the sequenced form, with every byte of
// the sequence number and the CRC escaped.
std::size_t WorstCaseRecordsFrame(const std::uint8_t* block, std::size_t length);

struct PackingReport {
    std::uint32_t records = 0;
    std::uint32_t dataRecords = 0;  // records of type 00
    std::uint32_t blocks = 0;
    std::uint32_t firstOversizedBlock = 0;  // counted from 1; 0 when every block fits
    std::size_t largestFrame = 0;
};

// Packs every record of `next` as the update does and measures each block's frame against
// `limit` bytes.
PackingReport CheckPacking(const NextRecordFn& next, std::size_t limit);

// Whether an image so packed can be programmed: it holds data and every block fits.
inline bool Programmable(const PackingReport& report) {
    return report.dataRecords > 0 && report.firstOversizedBlock == 0;
}
