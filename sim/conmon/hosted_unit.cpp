/*
 * Hands the transport frames of control messages to a simulated unit and wraps the unit's answers
 * in ConMon messages echoing the latest message's frame id, code and vendor id.
 */
#include "sim/conmon/hosted_unit.h"

#include <strings.h>

#include <cstring>

bool HostedUnit::deliver(const ConMonHead& head, const std::uint8_t* body, std::size_t length,
                         std::uint32_t nowMs) {
    TransportFrameView frame;
    if (!DecodeTransportFrame(body, length, &frame)) return false;
    // The echoed fields change only after the frame decodes, so a bad frame leaves the previous
    // ones on later answers.
    frameId = frame.frameId;
    code = head.code;
    std::memcpy(vendorId, head.vendorId, kVendorIdSize);
    unit->receiveMessage(frame.payload, frame.payloadLength, nowMs);
    return true;
}

std::size_t HostedUnit::encodeAnswer(const std::vector<std::uint8_t>& answer, std::uint8_t* out) {
    const std::size_t body = EncodeTransportFrame(frameId, answer.data(), answer.size(),
                                                  out + kConMonHeadSize, kTransportFrameMaxBody);
    // No head is written and the sequence does not advance when the frame does not fit.
    if (body == 0) return 0;
    ConMonHead head;
    head.code = code;
    head.length = static_cast<std::uint16_t>(kConMonHeadSize + body);
    head.sequence = ++sequence;
    head.source = identity;
    std::memcpy(head.vendorId, vendorId, kVendorIdSize);
    EncodeConMonHead(out, head);
    return kConMonHeadSize + body;
}

bool SameSimulatedUnitName(std::string_view a, std::string_view b) {
    // Sizes are compared first, since strncasecmp reads a.size() bytes of both views.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}
