#pragma once

// DomainMessage: the messages exchanged with a Domain Manager inside the payloads of the domain
// handler's connection. All fields are big-endian; every block and every variable item starts at
// a multiple of 4 bytes from the start of the message and is padded with zero bytes.
//
//   header (8 bytes): header length (8 + option area; the first block starts there), format
//   version (1), 0x1000, kind (low 2 bits), offset of the option area (0 = none)
//   option area: options back to back, [length (multiple of 4, counting these two bytes)]
//   [type][value]; a length of 0 ends the list. 0x40 destination, 0x41 source, each holding an
//   endpoint address (node 32 bits, consumer 16 bits)
//   blocks: [length][type][4][fixed length][sequence][status][fixed part][variable items]
//
// The reader checks every length and offset against the bytes that arrived; the builder writes
// into a buffer of fixed capacity and fails with NOMEMORY when the message does not fit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/byte_io.h"
#include "dante/runtime/sdk_error.h"

inline constexpr std::uint16_t kDomainFormatVersion = 1;
inline constexpr std::uint16_t kDomainHeaderMagic = 0x1000;
inline constexpr std::size_t kDomainFixedHeaderSize = 8;
inline constexpr std::size_t kDomainOptionAreaSize = 16;
// Header with the option area, as every message the program builds has it.
inline constexpr std::size_t kDomainHeaderSize = kDomainFixedHeaderSize + kDomainOptionAreaSize;
inline constexpr std::size_t kDomainBlockHeadSize = 12;
// The one build buffer of the router: no message the program builds is longer.
inline constexpr std::size_t kDomainMessageCapacity = 1500;

inline constexpr std::uint8_t kDomainOptionDestination = 0x40;
inline constexpr std::uint8_t kDomainOptionSource = 0x41;
inline constexpr std::size_t kDomainEndpointSize = 6;

enum DomainKind : std::uint8_t {
    kDomainKindUnset = 0,
    kDomainKindRequest = 2,
    kDomainKindResponse = 3,
};

enum DomainMessageType : std::uint16_t {
    kDomainControlMessage = 0x2002,
    kDomainChannelMessage = 0x2003,
    kDomainCompletion2007 = 0x2007,  // carries only a sequence number and a status
    kDomainBrowseSubscribe = 0x2009,
    kDomainBrowseCancel = 0x200A,
    kDomainDeviceUpdate = 0x200B,
    kDomainRegister = 0x2010,
    kDomainSubscribe = 0x2011,
    kDomainAnnouncement = 0x2012,
    kDomainSubscriptionUpdate = 0x2013,
};

// Node and consumer number of one end. The Domain Manager itself is node 0xFFFFFFFF, consumer
// 0; a device is its node with consumer 0.
struct DomainEndpoint {
    std::uint32_t node = 0;
    std::uint16_t consumer = 0;
    bool operator==(const DomainEndpoint&) const = default;
};
inline constexpr DomainEndpoint kDomainManagerEndpoint{0xFFFFFFFFu, 0};

// ---------------------------------------------------------------------------------------------
// Reading

struct DomainMessageHead {
    std::uint16_t headerLength = 0;
    std::uint16_t version = 0;
    std::uint8_t kind = 0;
    std::uint8_t optionOffset = 0;
    bool hasDestination = false;
    bool hasSource = false;
    DomainEndpoint destination;
    DomainEndpoint source;
    // Where the source address lies in the message (0 without a source option), so that a
    // sender can fill in its consumer number.
    std::uint16_t sourceAt = 0;
};

// One block as it lies in the message. `bytes` points at its first byte (the length field);
// offsets of variable items count from there.
struct DomainBlock {
    const std::uint8_t* bytes = nullptr;
    std::uint16_t length = 0;
    std::uint16_t type = 0;
    std::uint16_t fixedLength = 0;
    std::uint16_t sequence = 0;
    std::uint16_t status = 0;

    ByteReader reader() const { return ByteReader(bytes, length); }
    // The fixed part alone (offsets from its start); empty when there is none.
    ByteReader fixed() const { return ByteReader(bytes + kDomainBlockHeadSize, fixedLength); }
};

// Reads the header and its options. INVALIDDATA for a header length below 8, beyond the bytes
// or not a multiple of 4, and for an option area or an option that does not lie inside the
// header. Missing destination or source options are not an error here: see hasDestination and
// hasSource. A message of another format version reads, but has no readable blocks.
SdkError ReadDomainMessageHead(const std::uint8_t* data, std::size_t size, DomainMessageHead* out);

// Walks the blocks of a message whose head was read. next() gives SUCCESS with the next block,
// DONE after the last one, INVALIDDATA at a block whose lengths do not hold (and after it,
// since nothing behind a broken block can be trusted) and for a message of another version.
class DomainBlockCursor {
  public:
    DomainBlockCursor(const std::uint8_t* data, std::size_t size, const DomainMessageHead& head);
    SdkError next(DomainBlock* out);

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_;
    bool broken_ = false;
};

// A zero-terminated string item at `offset` (from the block start). NOTFOUND for offset 0;
// INVALIDDATA when it starts inside the block head or fixed part, outside the block, or has
// no terminator inside the block.
SdkError DomainBlockString(const DomainBlock& block, std::uint16_t offset, std::string_view* out);
// A byte item of `length` bytes at `offset`; NOTFOUND for offset 0, INVALIDDATA as above.
SdkError DomainBlockBytes(const DomainBlock& block, std::uint16_t offset, std::size_t length,
                          const std::uint8_t** out);

// ---------------------------------------------------------------------------------------------
// Building

// Writes one message: start() writes the header with both endpoint options, then each block
// is begun, its fixed part filled and its variable items added, and finish() gives the length.
// Any write that does not fit makes finish() fail with NOMEMORY.
class DomainMessageBuilder {
  public:
    DomainMessageBuilder(std::uint8_t* buffer, std::size_t capacity);

    void start(std::uint8_t kind, const DomainEndpoint& destination, const DomainEndpoint& source);
    // Writes the block head and a zero-filled fixed part of `fixedLength` bytes (padded to 4).
    void beginBlock(std::uint16_t type, std::uint16_t sequence, std::uint16_t status,
                    std::uint16_t fixedLength);
    // Fill the fixed part of the current block (offsets from the fixed part's start).
    void fixed16(std::size_t at, std::uint16_t value);
    void fixed32(std::size_t at, std::uint32_t value);
    void fixedBytes(std::size_t at, const void* bytes, std::size_t count);
    // Appends a variable item padded to 4 and returns its offset from the block start (0 when
    // it does not fit).
    std::uint16_t addString(std::string_view text);
    std::uint16_t addBytes(const void* bytes, std::size_t count);
    // For a block whose fixed part another codec writes (the device update): begin it with a
    // fixed length of 0, write the fixed part and its items through writer(), then name the
    // fixed part's length here.
    ByteWriter& writer() { return writer_; }
    void setFixedLength(std::uint16_t fixedLength);
    // Closes the current block (writes its length); begun blocks are closed by finish() too.
    void endBlock();
    // SUCCESS with the message length, or NOMEMORY when anything did not fit.
    SdkError finish(std::size_t* length);

    bool ok() const { return writer_.ok(); }
    // True when the message fitted until a variable item did not (a caller may report that
    // differently from a message that never fitted).
    bool itemFailed() const { return itemFailed_; }

  private:
    std::uint16_t itemDone(bool wasOk, std::size_t offset);

    ByteWriter writer_;
    std::size_t blockStart_ = 0;
    std::size_t fixedLength_ = 0;
    bool inBlock_ = false;
    bool itemFailed_ = false;
};

// Reads a 6-byte endpoint address.
DomainEndpoint ReadDomainEndpoint(ByteReader& reader, std::size_t offset);
