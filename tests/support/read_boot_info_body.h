#pragma once

// The ReadBootInfo command as the ConMon transport sends it to a unit: the bootloader frame
// (command byte and CRC) inside the transport's envelope. Tests and benchmarks that speak to a
// unit through a ConMon or Domain Manager route build their first request with it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bootloader/session/boot_command.h"
#include "bootloader/session/frame_codec.h"
#include "dante/transport/transport_frame.h"

inline std::vector<std::uint8_t> ReadBootInfoBody(std::uint32_t frameId) {
    std::uint8_t command[3] = {ReadBootInfo};
    const std::uint16_t crc = FrameCrc(command, 1);
    command[1] = static_cast<std::uint8_t>(crc);
    command[2] = static_cast<std::uint8_t>(crc >> 8);
    std::uint8_t frame[16];
    const std::size_t frameLength = EncodeFrame(command, 3, frame, sizeof frame);
    std::vector<std::uint8_t> body(frameLength + kTransportFrameOverhead);
    body.resize(EncodeTransportFrame(frameId, frame, frameLength, body.data(), body.size()));
    return body;
}
