#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bootloader/session/bootloader_session.h"
#include "platform/clock.h"
#include "sim/unit/in_process_transport.h"
#include "sim/unit/simulated_unit.h"

using Bytes = std::vector<std::uint8_t>;

// A session on a fake clock, wired to a simulated unit through the in-process pair.
struct UnitBench {
    explicit UnitBench(UnitConfig config = {}) : unit(std::move(config)), link(unit, clock) {
        session.attachTransport(MakeInProcessTransport(link));
        session.open();
    }

    bool exchange(std::uint8_t command, const Bytes& payload = {}, std::uint16_t transmissions = 5,
                  std::uint16_t spacingMs = 1000) {
        return session.exchange(command, payload.empty() ? nullptr : payload.data(),
                                static_cast<int>(payload.size()), transmissions, spacingMs);
    }
    // The answer's payload (command byte and CRC stripped).
    Bytes payload() const {
        return Bytes(session.response() + 1, session.response() + session.responseLength() - 2);
    }
    // The status byte of a status answer, or -1 when the exchange failed.
    int status(std::uint8_t command) {
        if (!exchange(command)) return -1;
        return session.responseLength() == 4 ? session.response()[1] : -2;
    }

    FakeClock clock{10000};
    SimulatedUnit unit;
    InProcessLink link;
    BootloaderSession session{clock};
};

// An encoded frame for the unit: body plus CRC, stuffed.
inline Bytes FrameFor(Bytes body) {
    const std::uint16_t crc = FrameCrc(body.data(), body.size());
    body.push_back(static_cast<std::uint8_t>(crc));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    Bytes out(2 * body.size() + 2);
    out.resize(EncodeFrame(body.data(), body.size(), out.data(), out.size()));
    return out;
}

// The decoded body (CRC stripped) of one encoded answer; empty when it is no valid frame.
inline Bytes Decoded(const Bytes& frame) {
    FrameDecoder decoder;
    decoder.feedReceived(frame.data(), frame.size());
    if (!decoder.frameComplete) return {};
    return Bytes(decoder.rxFrame, decoder.rxFrame + decoder.rxLength - 2);
}

// One Intel HEX data record in byte form with a valid checksum.
inline Bytes HexRecordBytes(std::uint16_t address, Bytes data) {
    Bytes record;
    record.reserve(data.size() + 5);
    record.push_back(static_cast<std::uint8_t>(data.size()));
    record.push_back(static_cast<std::uint8_t>(address >> 8));
    record.push_back(static_cast<std::uint8_t>(address));
    record.push_back(0x00);
    for (const auto byte : data) record.push_back(byte);
    std::uint8_t sum = 0;
    for (auto b : record) sum = static_cast<std::uint8_t>(sum + b);
    record.push_back(static_cast<std::uint8_t>(0x100 - sum));
    return record;
}
