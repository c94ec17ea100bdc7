#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "package/loadable_text.h"

// One Intel HEX record in byte form: count, address high, address low, type, data, checksum.
struct HexRecord {
    const std::uint8_t* data;
    std::uint16_t length;
    HexRecord* next;
};

// The application image: every record of the HEX text in file order, handed out one at a
// time. It does not interpret the records; the unit's bootloader judges them.
class CHexManager : public LoadableText {
  public:
    // A record is converted in a buffer of this size, so it holds at most 251 data bytes.
    static constexpr std::size_t kMaxRecordBytes = 256;

    CHexManager() = default;
    ~CHexManager() { Clear(); }

    // Stores the line as one record. A line with a character that is not a hex digit, or whose
    // byte form would not fit the record buffer, is no record the unit could take: it aborts
    // the load and leaves the image empty, so a damaged image is never half programmed.
    int ConsumeLine(const char16_t* line) override;
    int Reset() override;

    int ResetReadout();
    // Copies the record under the cursor, cut to `space` bytes, and moves on; 0 at the end.
    // Offered no space at all it returns 0 and keeps the record for the next call.
    std::uint16_t NextRecord(std::uint8_t* destination, std::size_t space);
    void Clear();

    const HexRecord* head() const { return head_; }

    std::uint32_t RecordCount = 0;
    std::uint32_t RecordsHandedOut = 0;

  private:
    // Records live in a few large blocks instead of two small allocations each.
    std::uint8_t* Allocate(std::size_t bytes);

    HexRecord* head_ = nullptr;
    HexRecord* tail_ = nullptr;
    HexRecord* cursor_ = nullptr;
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::size_t blockUsed_ = 0;
    std::size_t blockSize_ = 0;
};
