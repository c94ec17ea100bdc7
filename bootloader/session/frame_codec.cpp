#include "bootloader/session/frame_codec.h"

std::uint16_t FrameCrc(const std::uint8_t*, std::size_t) { return 0; }
std::size_t EncodeFrame(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t) { return 0; }
void FrameDecoder::feedReceived(const std::uint8_t*, std::size_t) {}
