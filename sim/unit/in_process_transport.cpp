#include "sim/unit/in_process_transport.h"

int InProcessTransport::open(std::uint32_t) { return 0; }
int InProcessTransport::isOpen() { return 0; }
int InProcessTransport::close() { return 1; }
int InProcessTransport::send(const std::uint8_t*, int, std::uint32_t) { return 0; }
int InProcessTransport::receive(std::uint8_t*, int, std::uint32_t) { return 0; }
std::unique_ptr<Transport> MakeInProcessTransport(InProcessLink& link) { return std::make_unique<InProcessTransport>(link); }
