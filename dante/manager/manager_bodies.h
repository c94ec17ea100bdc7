#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "dante/manager/body_reader.h"
#include "dante/manager/body_writer.h"
#include "dante/manager/manager_message.h"
#include "dante/manager/manager_records.h"

// One whole manager datagram being built: the body is written first, then `seal` puts the
// header in front with the total length.
struct ManagerDatagram {
    std::array<std::uint8_t, kManagerMessageMax> bytes{};
    std::size_t size = kManagerHeaderSize;

    BodyWriter body() { return BodyWriter(bytes.data() + kManagerHeaderSize, kManagerBodyMax); }
    void seal(ManagerHeader header, std::size_t bodySize);
};

// The bodies of the manager's messages. In every body the root list is at offset 0, so an
// offset of 0 in a slot means that the item is absent.
SdkError WriteConnectRequest(BodyWriter& body, std::string_view appName, std::uint32_t processId);
SdkError WriteConnectResponse(BodyWriter& body, const ManagerVersion& version);
SdkError WriteOptions(BodyWriter& body, const ManagerOptions& options);
SdkError WriteState(BodyWriter& body, const ManagerState& state);  // also the SET_CONFIG response
SdkError WriteConfigRequest(BodyWriter& body, const ConfigRequest& config);

SdkError ReadConnectRequest(const BodyReader& body, std::string* appName, std::uint32_t* processId);
SdkError ReadConnectResponse(const BodyReader& body, ManagerVersion* version);
SdkError ReadOptions(const BodyReader& body, ManagerOptions* options);
SdkError ReadState(const BodyReader& body, ManagerState* state);
SdkError ReadConfigRequest(const BodyReader& body, ConfigRequest* config);
