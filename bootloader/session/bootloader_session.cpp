#include "bootloader/session/bootloader_session.h"

BootloaderSession::BootloaderSession(Clock& clock) : clock_(clock), txFrame_{}, scratch_{}, receiveBuffer_{} {}
BootloaderSession::~BootloaderSession() = default;
void BootloaderSession::attachTransport(std::unique_ptr<Transport> transport) { transport_ = std::move(transport); }
int BootloaderSession::open() { return 0; }
int BootloaderSession::close() { return 1; }
bool BootloaderSession::exchange(std::uint8_t, const std::uint8_t*, int, std::uint16_t, std::uint16_t) { return false; }
