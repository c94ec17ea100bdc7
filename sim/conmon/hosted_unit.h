#pragma once

// A simulated unit as a service that carries ConMon messages hosts it: the local ConMon service
// and the simulated Domain Manager's relays both hand it the transport frames of the control
// messages it is sent, and wrap its answers in ConMon messages that echo the latest of them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dante/conmon/conmon_message.h"
#include "dante/transport/transport_frame.h"
#include "sim/unit/simulated_unit.h"

// Room for any answer as a whole ConMon message.
inline constexpr std::size_t kHostedAnswerCapacity = kConMonHeadSize + kTransportFrameMaxBody;

struct HostedUnit {
    std::string name;
    DeviceIdentity identity;
    std::shared_ptr<SimulatedUnit> unit;
    // Echoed on the unit's answers: the frame id, code and vendor id of its latest control
    // message.
    std::uint32_t frameId = 0;
    std::uint16_t code = 0xFFFF;
    std::uint8_t vendorId[kVendorIdSize] = {'V', 'o', 'r', 'n', 'a', 'E', 0, 0};
    std::uint16_t sequence = 0;

    // Hands the unit the transport frame in a control message's `body` (after its head `head`);
    // false, with nothing handed, when the frame fails its check.
    bool deliver(const ConMonHead& head, const std::uint8_t* body, std::size_t length,
                 std::uint32_t nowMs);
    // One answer of the unit as a whole ConMon message in `out`, which holds
    // kHostedAnswerCapacity bytes; its length, 0 when the answer does not fit a ConMon body.
    std::size_t encodeAnswer(const std::vector<std::uint8_t>& answer, std::uint8_t* out);
};

// Device names are compared as Dante compares them: ASCII letters without regard to case.
bool SameSimulatedUnitName(std::string_view a, std::string_view b);
