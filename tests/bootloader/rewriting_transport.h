#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bootloader/session/boot_command.h"
#include "bootloader/session/frame_codec.h"
#include "bootloader/session/transport.h"

// Passes everything through to another transport but gives the answers to one command another
// payload (sequence number kept, CRC recomputed): a unit whose answers the simulator cannot
// shape, such as a status answer with an extra byte or a block refused with status 2.
class RewritingTransport : public Transport {
  public:
    RewritingTransport(std::unique_ptr<Transport> inner, std::uint8_t plainCode,
                       std::vector<std::uint8_t> payload)
        : inner_(std::move(inner)), code_(plainCode), payload_(std::move(payload)) {}

    int open(std::uint32_t timeout_ms) override { return inner_->open(timeout_ms); }
    int isOpen() override { return inner_->isOpen(); }
    int close() override { return inner_->close(); }
    int send(const std::uint8_t* data, int length, std::uint32_t timeout_ms) override {
        return inner_->send(data, length, timeout_ms);
    }
    int receive(std::uint8_t* buffer, int capacity, std::uint32_t timeout_ms) override {
        const int n = inner_->receive(buffer, capacity, timeout_ms);
        if (n <= 0) return n;
        FrameDecoder decoder;
        decoder.feedReceived(buffer, static_cast<std::size_t>(n));
        if (!decoder.frameComplete || PlainCode(decoder.rxFrame[0]) != code_) return n;
        const std::size_t header = IsSequenced(decoder.rxFrame[0]) ? 5 : 1;
        std::vector<std::uint8_t> frame(decoder.rxFrame, decoder.rxFrame + header);
        frame.insert(frame.end(), payload_.begin(), payload_.end());
        const std::uint16_t crc = FrameCrc(frame.data(), frame.size());
        frame.push_back(static_cast<std::uint8_t>(crc));
        frame.push_back(static_cast<std::uint8_t>(crc >> 8));
        return static_cast<int>(
            EncodeFrame(frame.data(), frame.size(), buffer, static_cast<std::size_t>(capacity)));
    }
    std::u16string kindName() override { return u"REWRITING"; }

  private:
    std::unique_ptr<Transport> inner_;
    std::uint8_t code_;
    std::vector<std::uint8_t> payload_;
};
