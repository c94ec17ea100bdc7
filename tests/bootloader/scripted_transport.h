#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "bootloader/session/frame_codec.h"
#include "bootloader/session/transport.h"
#include "platform/clock.h"

using Bytes = std::vector<std::uint8_t>;

// Encodes an unescaped frame body and appends its CRC first: what a unit puts on the wire.
inline Bytes Framed(Bytes body) {
    const std::uint16_t crc = FrameCrc(body.data(), body.size());
    body.push_back(static_cast<std::uint8_t>(crc));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    Bytes out(kFrameBufferBytes * 2);
    out.resize(EncodeFrame(body.data(), body.size(), out.data(), out.size()));
    return out;
}

// A transport whose far end is a script: every send is recorded with its tick, and `onSend`
// may queue messages that later receives hand out one per call. A receive that finds nothing
// lets one millisecond pass on the fake clock, like one short event-loop pass.
class ScriptedTransport : public Transport {
  public:
    struct Sent {
        Bytes bytes;
        std::uint32_t atMs;
        std::uint32_t timeoutMs;
    };
    // The shared record of what happened, kept by the test after the session owns the transport.
    struct Record {
        std::vector<Sent> sent;
        int receives = 0;
        int closes = 0;
        bool destroyed = false;
        bool open = true;
        bool closeAfterFirstSend = false;
        // Time the medium takes to accept each message (passes on the fake clock inside send).
        std::uint32_t sendCostMs = 0;
        std::deque<Bytes> inbox;
        // Called with the index of the send and its bytes; returns the messages to queue.
        std::function<std::vector<Bytes>(std::size_t, const Bytes&)> onSend;
    };

    ScriptedTransport(Record& record, FakeClock& clock) : record_(record), clock_(clock) {}
    ~ScriptedTransport() override { record_.destroyed = true; }

    int open(std::uint32_t) override { return record_.open = true; }
    int isOpen() override { return record_.open ? 1 : 0; }
    int close() override {
        ++record_.closes;
        record_.open = false;
        return 1;
    }
    int send(const std::uint8_t* data, int length, std::uint32_t timeout_ms) override {
        Bytes bytes(data, data + length);
        record_.sent.push_back({bytes, clock_.peek(), timeout_ms});
        if (record_.onSend) {
            for (auto& message : record_.onSend(record_.sent.size() - 1, bytes))
                record_.inbox.push_back(message);
        }
        if (record_.closeAfterFirstSend) record_.open = false;
        clock_.advance(record_.sendCostMs);
        return 1;
    }
    int receive(std::uint8_t* buffer, int capacity, std::uint32_t) override {
        ++record_.receives;
        if (record_.inbox.empty()) {
            clock_.sleepMs(1);
            return 0;
        }
        Bytes message = std::move(record_.inbox.front());
        record_.inbox.pop_front();
        const std::size_t n = std::min(message.size(), static_cast<std::size_t>(capacity));
        if (n != 0) std::memcpy(buffer, message.data(), n);
        return static_cast<int>(n);
    }
    std::u16string kindName() override { return u"SCRIPTED"; }

  private:
    Record& record_;
    FakeClock& clock_;
};
