#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "bootloader/session/boot_command.h"
#include "bootloader/session/frame_codec.h"
#include "bootloader/session/transport.h"
#include "platform/clock.h"

// The framed command exchange with one unit: one command goes out, retransmitted on a timer
// within a budget, and only the answer that echoes it (and its sequence number) is taken.
// The session never judges the content of an answer; callers read it through response().
//
// All buffers are fixed members, so an exchange allocates nothing. A session is used by one
// thread at a time; it takes no lock.
class BootloaderSession {
  public:
    static constexpr std::uint32_t kOpenTimeoutMs = 5000;
    // Bytes asked of the transport per receive.
    static constexpr int kReceiveChunk = 2038;

    explicit BootloaderSession(Clock& clock = SystemClock());
    // Destroys the held transport without closing it first.
    ~BootloaderSession();
    BootloaderSession(const BootloaderSession&) = delete;
    BootloaderSession& operator=(const BootloaderSession&) = delete;

    // Closes (when open) and destroys the held transport, then holds `transport` (may be null).
    void attachTransport(std::unique_ptr<Transport> transport);
    // The transport's open with a time-out of kOpenTimeoutMs; 0 without a transport.
    int open();
    // The transport's close; 1 without a transport.
    int close();

    // Frames `command`, sends it within the budget and waits for its answer. True when a
    // matching answer arrived; it is then available through response() until the next
    // exchange. The payload depends on the code (see RuleForCommand); `data` may be null for
    // codes without payload. False, with nothing sent, when the transport is not open, the
    // code is refused, a required payload is missing, the budget is 0, or the frame would not
    // fit its buffer.
    bool exchange(std::uint8_t command, const std::uint8_t* data, int length,
                  std::uint16_t transmissions, std::uint16_t timeout_ms);

    // The answer in plain form: command code without bit 0x80, payload, CRC-16 (low first).
    const std::uint8_t* response() const { return decoder_.rxFrame; }
    std::uint16_t responseLength() const { return decoder_.rxLength; }

    static std::uint16_t frameCrc(const std::uint8_t* bytes, std::size_t count) {
        return FrameCrc(bytes, count);
    }

    Transport* transport() const { return transport_.get(); }
    // Sequence number of the last sequenced command (restarts at every ReadBootInfo).
    std::uint32_t sequence() const { return sequence_; }

  private:
    bool buildFrame(std::uint8_t command, const std::uint8_t* data, int length,
                    std::uint16_t transmissions, std::uint16_t timeout_ms);
    void transmitStep();
    int pollReceive();
    bool answerMatches(std::uint8_t command) const;
    void rebuildPlainAnswer();

    Clock& clock_;
    std::unique_ptr<Transport> transport_;
    std::uint8_t txFrame_[kFrameBufferBytes];
    std::uint16_t txLength_ = 0;
    FrameDecoder decoder_;  // rxFrame, rxLength, frameComplete, escapePending
    std::uint16_t sendsLeft_ = 0;
    std::uint32_t sequence_ = 0;
    std::uint8_t timedOut_ = 0;
    std::uint8_t transmitState_ = 0;
    std::uint16_t sendBudget_ = 0;
    std::uint16_t timeoutMs_ = 0;
    std::uint8_t scratch_[kFrameBufferBytes];
    std::uint8_t receiveBuffer_[kFrameBufferBytes];
    std::uint32_t resendDeadline_ = 0;
};
