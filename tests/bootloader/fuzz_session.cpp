// Fuzz entry point: whatever bytes a transport delivers, an exchange must end, never read or
// write outside the session's buffers, and leave an answer that fits them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "bootloader/session/bootloader_session.h"

namespace {

// Hands the input out in messages whose sizes the input itself chooses, then goes quiet.
class ReplayTransport final : public Transport {
  public:
    ReplayTransport(const std::uint8_t* data, std::size_t size, FakeClock& clock)
        : data_(data), size_(size), clock_(clock) {}
    int open(std::uint32_t) override { return 1; }
    int isOpen() override { return 1; }
    int send(const std::uint8_t*, int, std::uint32_t) override { return 1; }
    int receive(std::uint8_t* buffer, int capacity, std::uint32_t) override {
        clock_.sleepMs(1);
        if (offset_ >= size_) return 0;
        std::size_t n = 1 + (data_[offset_] * 37u) % 3000u;  // sometimes more than the capacity
        n = std::min({n, size_ - offset_, static_cast<std::size_t>(capacity)});
        std::memcpy(buffer, data_ + offset_, n);
        offset_ += n;
        return static_cast<int>(n);
    }
    std::u16string kindName() override { return u"REPLAY"; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
    FakeClock& clock_;
};

}  // namespace

int FuzzBootloaderSession(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    FakeClock clock;
    BootloaderSession session(clock);
    session.attachTransport(std::make_unique<ReplayTransport>(data + 1, size - 1, clock));
    // The first byte picks the command, so both the plain and the sequenced path are reached.
    const std::uint8_t plain = ReadApplicationVersion;
    const std::uint8_t command = (data[0] & 1) ? Sequenced(plain) : plain;
    // A budget long enough for every message of the input to be polled.
    const std::uint16_t spacing =
        static_cast<std::uint16_t>(std::min<std::size_t>(size + 10, 60000));
    if (session.exchange(command, nullptr, 0, 1, spacing)) {
        if (session.responseLength() > kFrameBufferBytes || session.responseLength() < 3)
            __builtin_trap();
        if (session.response()[0] != ReadApplicationVersion) __builtin_trap();
    }
    return 0;
}
