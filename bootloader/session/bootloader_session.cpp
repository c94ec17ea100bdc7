#include "bootloader/session/bootloader_session.h"

#include <cstring>
#include <utility>

#include "common/byte_io.h"

namespace {

constexpr std::size_t kSequenceBytes = 4;
constexpr std::size_t kCrcBytes = 2;
// Command byte, sequence number and CRC: the shortest sequenced answer.
constexpr std::uint16_t kMinSequencedAnswer = 1 + kSequenceBytes + kCrcBytes;

// The number of payload bytes a command carries, or -1 when it cannot be framed as asked.
long PayloadLength(PayloadKind kind, const std::uint8_t* data, int length, std::size_t room) {
    switch (kind) {
        case PayloadKind::None:
            return 0;
        case PayloadKind::CallerBytes:
            if (length < 0 || (length > 0 && data == nullptr)) return -1;
            return length;
        case PayloadKind::Fixed72:
            return data == nullptr ? -1 : 72;
        case PayloadKind::ZeroTerminated: {
            if (data == nullptr) return -1;
            // Never look further than the frame could hold: a text without a zero in reach is
            // refused instead of read past its end.
            const void* zero = std::memchr(data, 0, room);
            if (zero == nullptr) return -1;
            return static_cast<const std::uint8_t*>(zero) - data + 1;
        }
        case PayloadKind::Refused:
            break;
    }
    return -1;
}

}  // namespace

BootloaderSession::BootloaderSession(Clock& clock)
    : clock_(clock), txFrame_{}, scratch_{}, receiveBuffer_{} {}

BootloaderSession::~BootloaderSession() = default;

void BootloaderSession::attachTransport(std::unique_ptr<Transport> transport) {
    if (transport_ && transport_->isOpen()) transport_->close();
    transport_ = std::move(transport);
}

int BootloaderSession::open() {
    return transport_ ? transport_->open(kOpenTimeoutMs) : 0;
}

int BootloaderSession::close() {
    return transport_ ? transport_->close() : 1;
}

bool BootloaderSession::buildFrame(std::uint8_t command, const std::uint8_t* data, int length,
                                   std::uint16_t transmissions, std::uint16_t timeout_ms) {
    const CommandRule rule = RuleForCommand(command);
    if (rule.payload == PayloadKind::Refused) return false;

    const std::size_t header = IsSequenced(command) ? 1 + kSequenceBytes : 1;
    const long payload = PayloadLength(rule.payload, data, length, sizeof scratch_ - header);
    // Everything is checked before the sequence number moves, so a refused command does not
    // leave a gap in the numbers the unit sees.
    if (payload < 0 || header + static_cast<std::size_t>(payload) + kCrcBytes > sizeof scratch_) {
        return false;
    }
    const std::uint16_t budget =
        rule.forcedTransmissions ? rule.forcedTransmissions : transmissions;
    // A budget of nothing would wait for an answer to a command never sent, for ever.
    if (budget == 0) return false;

    std::uint32_t sequence = sequence_;
    if (PlainCode(command) == ReadBootInfo) sequence = 0;
    ByteWriter plain(scratch_, sizeof scratch_);
    plain.putU8(command);
    if (IsSequenced(command)) {
        if (++sequence == 0) sequence = 1;
        plain.putBe32(sequence);
    }
    plain.putBytes(data, static_cast<std::size_t>(payload));
    plain.putLe16(FrameCrc(scratch_, plain.size()));
    if (!plain.ok()) return false;

    const std::size_t encoded = EncodeFrame(scratch_, plain.size(), txFrame_, sizeof txFrame_);
    if (encoded == 0) return false;  // stuffing would overflow the frame buffer

    sequence_ = sequence;
    txLength_ = static_cast<std::uint16_t>(encoded);
    sendBudget_ = budget;
    timeoutMs_ = rule.forcedSpacingMs ? rule.forcedSpacingMs : timeout_ms;
    return true;
}

bool BootloaderSession::exchange(std::uint8_t command, const std::uint8_t* data, int length,
                                 std::uint16_t transmissions, std::uint16_t timeout_ms) {
    if (!transport_ || !transport_->isOpen()) return false;
    txLength_ = 0;
    if (!buildFrame(command, data, length, transmissions, timeout_ms)) return false;

    transmitState_ = 0;
    sendsLeft_ = sendBudget_;
    // An answer taken in the poll that ended the previous budget leaves the flag set; kept, it
    // would end this exchange at its first poll.
    timedOut_ = 0;
    for (;;) {
        transmitStep();
        const int polled = pollReceive();
        if (polled == 0) return false;
        if (polled == 2 && answerMatches(command)) break;
        // Anything else (no frame yet, or a frame for another command) lets the budget run on.
    }
    if (IsSequenced(command)) rebuildPlainAnswer();
    transmitState_ = 0;
    sendsLeft_ = 0;
    return true;
}

void BootloaderSession::transmitStep() {
    if (transmitState_ == 0) {
        if (sendsLeft_ > 0) {
            transport_->send(txFrame_, txLength_, timeoutMs_);
            --sendsLeft_;
            transmitState_ = 1;
            // The first spacing counts from the moment the medium took the frame.
            resendDeadline_ = clock_.tickMs() + timeoutMs_;
        }
        return;
    }
    if (sendsLeft_ == 0) {
        timedOut_ = 1;
        transmitState_ = 0;
        return;
    }
    const std::uint32_t now = clock_.tickMs();
    if (TickAfter(now, resendDeadline_)) {
        // Later spacings count from the moment the retransmission starts.
        resendDeadline_ = now + timeoutMs_;
        transport_->send(txFrame_, txLength_, timeoutMs_);
        --sendsLeft_;
    }
}

int BootloaderSession::pollReceive() {
    int n = transport_->receive(receiveBuffer_, kReceiveChunk, 0);
    // A transport that reports more than it was allowed to deliver is not believed.
    if (n < 0) n = 0;
    if (n > kReceiveChunk) n = kReceiveChunk;
    decoder_.feedReceived(receiveBuffer_, static_cast<std::size_t>(n));
    if (decoder_.frameComplete) {
        decoder_.frameComplete = 0;
        return 2;
    }
    if (!timedOut_ && transport_->isOpen()) return 1;
    timedOut_ = 0;
    decoder_.frameComplete = 0;
    return 0;
}

bool BootloaderSession::answerMatches(std::uint8_t command) const {
    ByteReader frame(decoder_.rxFrame, decoder_.rxLength);
    if (frame.readU8() != command || !frame.ok()) return false;
    if (!IsSequenced(command)) return true;
    if (decoder_.rxLength < kMinSequencedAnswer) return false;
    return frame.readBe32() == sequence_;
}

void BootloaderSession::rebuildPlainAnswer() {
    // Callers read every answer in plain form: the command code, the payload, a CRC of both.
    ByteReader answer(decoder_.rxFrame, decoder_.rxLength);
    const std::uint8_t code = answer.readU8();
    answer.skip(kSequenceBytes);
    const auto payload = answer.readSpan(answer.remaining() - kCrcBytes);
    ByteWriter plain(scratch_, sizeof scratch_);
    plain.putU8(PlainCode(code));
    plain.putBytes(payload);
    plain.putLe16(FrameCrc(scratch_, plain.size()));
    std::memcpy(decoder_.rxFrame, scratch_, plain.size());
    decoder_.rxLength = static_cast<std::uint16_t>(plain.size());
}
