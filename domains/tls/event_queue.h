#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "dante/runtime/sdk_error.h"

// What the link's I/O thread hands to its owner: a connection event or a received message.
struct TlsLinkDelivery {
    enum class Kind { Connected, Failed, Message } kind = Kind::Message;
    std::uint64_t generation = 0;  // which connection it belongs to
    std::uint32_t type = 0;
    std::vector<std::uint8_t> payload;
};

// Deliveries from the I/O thread wait here until the owner's event loop drains them. A pair of
// UDP sockets on 127.0.0.1 carries the wake-up: the I/O thread sends one datagram when the
// list stops being empty, and the bound socket, which the owner watches, becomes readable.
class EventQueue {
  public:
    EventQueue() = default;
    ~EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // Creates and binds the sockets.
    SdkError open();
    // The socket the owner adds to its read set; -1 before open().
    int socket() const { return recvFd_; }

    void push(TlsLinkDelivery delivery);
    // Takes the oldest delivery; false when none waits.
    bool pop(TlsLinkDelivery* out);
    // Reads away the wake-up datagrams.
    void drainWakeups();
    void clear();

  private:
    int recvFd_ = -1;
    int sendFd_ = -1;
    std::mutex mutex_;
    std::deque<TlsLinkDelivery> pending_;
};
