#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The message pipe to one unit. Each send hands over one whole frame as one message; each
// receive returns the bytes of at most one message that came back. A session owns its
// transport from attachTransport on and destroys it through the virtual destructor.
//
// The session polls with receive(..., 0) in a loop, so an implementation should let one such
// call make one pass of its own machinery (for example one event-loop pass that may block for
// a short bounded time) rather than return instantly with nothing done: that pass is what
// keeps the session's retransmission loop from spinning.
class Transport {
  public:
    virtual ~Transport() = default;

    // Opens the pipe, waiting at most timeout_ms; non-zero when the pipe is open.
    virtual int open(std::uint32_t timeout_ms) = 0;
    // Non-zero while the pipe is usable.
    virtual int isOpen() { return 0; }
    // Closes the pipe; returns 1.
    virtual int close() { return 1; }
    // Hands `length` bytes to the medium as one message, waiting at most timeout_ms for the
    // medium to take them; non-zero on success.
    virtual int send(const std::uint8_t* data, int length, std::uint32_t timeout_ms) = 0;
    // Copies at most `capacity` bytes of one message from the unit into `buffer`, waiting at
    // most timeout_ms (0: look once); the number of bytes, 0 when nothing arrived.
    virtual int receive(std::uint8_t* buffer, int capacity, std::uint32_t timeout_ms) = 0;
    // The largest message the route to the unit carries, in bytes: a frame must fit it.
    virtual std::size_t largestMessage() { return static_cast<std::size_t>(-1); }
    // The name of the transport kind, e.g. u"CONMON".
    virtual std::u16string kindName() = 0;
};
