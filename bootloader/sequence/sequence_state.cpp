#include "bootloader/sequence/sequence_state.h"

namespace {

// Forwards to a clock that can be swapped while no worker runs. The session keeps a reference
// to its clock for life, so the shared session gets this one and tests swap what it forwards to.
class ForwardingClock : public Clock {
  public:
    std::uint32_t tickMs() override { return target_.load()->tickMs(); }
    void sleepMs(std::uint32_t ms) override { target_.load()->sleepMs(ms); }
    void use(Clock& clock) { target_.store(&clock); }

  private:
    std::atomic<Clock*> target_{&SystemClock()};
};

ForwardingClock& Forwarder() {
    static ForwardingClock clock;
    return clock;
}

}  // namespace

Clock& SequenceClock() {
    return Forwarder();
}
void UseSequenceClock(Clock& clock) {
    Forwarder().use(clock);
}

BootloaderSession GlobalSession{SequenceClock()};

std::atomic<std::uint32_t> SequencedMode{0};
std::atomic<std::uint8_t> UpdateFirmwareFlag{0};
std::atomic<std::uint8_t> FactoryDefaultsFlag{0};
std::atomic<std::uint8_t> HasImage{0};
std::atomic<std::int32_t> ProgressTotal{0};
std::atomic<std::int32_t> ProgressDone{0};

void InitSequenceFlags(bool hasImage) {
    HasImage = hasImage ? 1 : 0;
    UpdateFirmwareFlag = HasImage.load();
    FactoryDefaultsFlag = 0;
}
