// Browse subscribe and browse cancel, responses to received blocks and the statuses they carry.
#include <cstring>

#include "dante/domain/domain_message_types.h"

SdkError BuildDomainBrowseSubscribe(std::uint8_t* buffer, std::size_t capacity,
                                    const DomainAddressing& a, const DomainBrowseSubscribeFields& f,
                                    std::size_t* length) {
    *length = 0;
    // Nothing is written when the name filter is set with a name at or above kBrowseNameLimit or
    // with an embedded NUL. The name is written as a zero-terminated item, and such a name could
    // not be read back as sent.
    if ((f.filterFlags & kBrowseFilterName) && (f.deviceName.size() >= kBrowseNameLimit ||
                                                f.deviceName.find('\0') != std::string_view::npos))
        return SdkError::INVALIDDATA;
    DomainMessageBuilder b(buffer, capacity);
    b.start(a.kind, a.destination, a.source);
    b.beginBlock(kDomainBrowseSubscribe, a.sequence, a.status, kDomainBrowseSubscribeFixedSize);
    b.fixedBytes(0, f.domainId, kDomainIdSize);
    b.fixed32(16, f.requestId);
    b.fixed16(22, f.filterFlags);
    // The optional fixed fields are written only when their filter bit is set. The name and vendor
    // fields hold item offsets; field 30 is a plain value.
    if (f.filterFlags & kBrowseFilterName) b.fixed16(24, b.addString(f.deviceName));
    if (f.filterFlags & kBrowseFilterVendor)
        b.fixed16(26, b.addBytes(f.vendorFilter, sizeof(f.vendorFilter)));
    if (f.filterFlags & kBrowseFilterField30) b.fixed16(30, f.field30);
    return b.finish(length);
}

SdkError ReadDomainBrowseSubscribe(const DomainBlock& block, DomainBrowseSubscribeFields* out) {
    *out = DomainBrowseSubscribeFields{};
    if (block.fixedLength < kDomainBrowseSubscribeFixedSize) return SdkError::INVALIDDATA;
    ByteReader f = block.fixed();
    f.bytes(0, out->domainId, kDomainIdSize);
    out->requestId = f.be32(16);
    out->filterFlags = f.be16(22);
    if (out->filterFlags & kBrowseFilterName) {
        // The reader applies the same length limit as the builder, so any name one side builds,
        // the other accepts.
        if (DomainBlockString(block, f.be16(24), &out->deviceName) != SdkError::SUCCESS ||
            out->deviceName.size() >= kBrowseNameLimit)
            return SdkError::INVALIDDATA;
    }
    if (out->filterFlags & kBrowseFilterVendor) {
        const std::uint8_t* vendor = nullptr;
        // All of the vendor filter's bytes must lie inside the block, or the subscribe is refused.
        if (DomainBlockBytes(block, f.be16(26), sizeof(out->vendorFilter), &vendor) !=
            SdkError::SUCCESS)
            return SdkError::INVALIDDATA;
        std::memcpy(out->vendorFilter, vendor, sizeof(out->vendorFilter));
    }
    if (out->filterFlags & kBrowseFilterField30) out->field30 = f.be16(30);
    return SdkError::SUCCESS;
}

SdkError BuildDomainBrowseCancel(std::uint8_t* buffer, std::size_t capacity,
                                 const DomainAddressing& a, std::uint32_t requestId,
                                 std::size_t* length) {
    DomainMessageBuilder b(buffer, capacity);
    b.start(a.kind, a.destination, a.source);
    b.beginBlock(kDomainBrowseCancel, a.sequence, a.status, kDomainBrowseCancelFixedSize);
    b.fixed32(0, requestId);
    return b.finish(length);
}

SdkError ReadDomainBrowseCancel(const DomainBlock& block, std::uint32_t* requestId) {
    *requestId = 0;
    // The id is zeroed before the length check, so a short block yields 0.
    if (block.fixedLength < kDomainBrowseCancelFixedSize) return SdkError::INVALIDDATA;
    *requestId = block.fixed().be32(0);
    return SdkError::SUCCESS;
}

SdkError BuildDomainResponse(std::uint8_t* buffer, std::size_t capacity,
                             const DomainMessageHead& received, const DomainBlock& block,
                             std::uint16_t status, std::size_t* length) {
    DomainMessageBuilder b(buffer, capacity);
    // A response swaps the received source and destination. It repeats the block's type and
    // sequence, carries the given status, and has no fixed part.
    b.start(kDomainKindResponse, received.source, received.destination);
    b.beginBlock(block.type, block.sequence, status, 0);
    return b.finish(length);
}

// 0 maps to SUCCESS. Every status not listed here, 1 included, maps to FAULT.
SdkError DomainStatusToSdkError(std::uint16_t status) {
    switch (status) {
        case 0:
            return SdkError::SUCCESS;
        case 2:
            return SdkError::NOTSUPPORTED;
        case 3:
            return SdkError::VERSION;
        case 4:
        case 5:
            return SdkError::INVALIDDATA;
        case 6:
            return SdkError::POLICY;
        default:
            return SdkError::FAULT;
    }
}

// This mapping is only meaningful for a refused browse. 2 and 3 both map to INVALIDPARAMETER,
// while 0, 1, 4 and any unknown status map to SYSTEM.
SdkError DomainBrowseRefusalToSdkError(std::uint16_t status) {
    switch (status) {
        case 2:
        case 3:
            return SdkError::INVALIDPARAMETER;
        case 5:
            return SdkError::INVALIDDATA;
        case 6:
            return SdkError::POLICY;
        default:
            return SdkError::SYSTEM;
    }
}
