/*
 * Reads who answers under a device name through one ReadBootInfo exchange over the transport it is
 * given. It keeps the model name taken from the answer bytes, and checkIdentity's verdict on
 * whether this build may program the unit.
 */
#include "fronts/unit_identity.h"

#include "bootloader/sequence/sequence_state.h"
#include "bootloader/sequence/update_sequence.h"
#include "bootloader/session/bootloader_session.h"

namespace {

constexpr std::uint16_t kTransmissions = 5;
constexpr std::uint16_t kSpacingMs = 500;
// The identity check takes no longer name; a longer one is shown cut to this.
constexpr std::size_t kLongestModelName = 127;

}  // namespace

std::string ModelNameOf(const std::uint8_t* answer, std::size_t length) {
    std::string name;
    // The name starts at byte 4, and `i + 2 < length` keeps the two CRC bytes out. Reading stops
    // at a zero byte or at 127 characters: with length 10, only bytes 4 to 7 can be read.
    for (std::size_t i = 4; i + 2 < length && name.size() < kLongestModelName; ++i) {
        if (answer[i] == 0) break;
        name += static_cast<char>(answer[i]);
    }
    return name;
}

UnitIdentity ReadUnitIdentity(std::unique_ptr<Transport> transport) {
    UnitIdentity identity;
    BootloaderSession session(SequenceClock());
    session.attachTransport(std::move(transport));
    if (session.open() && session.exchange(ReadBootInfo, nullptr, 0, kTransmissions, kSpacingMs) &&
        session.responseLength() >= 5) {
        identity.answered = true;
        identity.model = ModelNameOf(session.response(), session.responseLength());
        identity.thisModel = checkIdentity(session.response(), session.responseLength());
    }
    session.close();
    return identity;
}
