/*
 * Fuzz entry for manager datagrams. It decodes the manager header and goes on only when the length
 * the header declares equals the datagram's size. It then runs five body readers over the bytes
 * after the header and returns how many of them succeed, from 0 to 5.
 */
#include <cstddef>
#include <cstdint>
#include <string>

#include "dante/manager/manager_bodies.h"

// Runs every reader of the manager's messages over one datagram, as the client would meet it.
int FuzzManagerMessage(const std::uint8_t* data, std::size_t size) {
    ManagerHeader header;
    if (!DecodeManagerHeader(data, size, &header) || header.length != size) return 0;
    const BodyReader body(data + kManagerHeaderSize, size - kManagerHeaderSize);
    ManagerOptions options;
    ManagerState state;
    ConfigRequest config;
    ManagerVersion version;
    std::string name;
    std::uint32_t pid = 0;
    int ok = 0;
    ok += ReadOptions(body, &options) == SdkError::SUCCESS;
    ok += ReadState(body, &state) == SdkError::SUCCESS;
    ok += ReadConfigRequest(body, &config) == SdkError::SUCCESS;
    ok += ReadConnectResponse(body, &version) == SdkError::SUCCESS;
    ok += ReadConnectRequest(body, &name, &pid) == SdkError::SUCCESS;
    return ok;
}
