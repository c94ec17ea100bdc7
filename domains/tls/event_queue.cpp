/*
 * Passes TLS link deliveries from the I/O thread to the owner. A mutex-guarded deque holds the
 * deliveries, and a loopback UDP socket pair wakes the owner's read loop. push sends a wake-up
 * only when the deque goes from empty to non-empty. The owner must therefore pop until it returns
 * false, and read away the datagrams with drainWakeups.
 */
#include "domains/tls/event_queue.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Both sockets are non-blocking, so neither a full send buffer nor an empty receive queue stalls
// its thread. They are also close-on-exec.
int NonBlockingUdp() {
    return ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

}  // namespace

// Each descriptor is closed only if open() created it; -1 means it never was.
EventQueue::~EventQueue() {
    if (recvFd_ >= 0) ::close(recvFd_);
    if (sendFd_ >= 0) ::close(sendFd_);
}

SdkError EventQueue::open() {
    recvFd_ = NonBlockingUdp();
    sendFd_ = NonBlockingUdp();
    // If only one socket was created, it stays open until the destructor closes it.
    if (recvFd_ < 0 || sendFd_ < 0) return SdkErrorFromErrno(errno);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    // The zeroed port lets the kernel choose one. getsockname reads the chosen port back into
    // `addr`, and connecting `sendFd_` to it fixes where every wake-up goes.
    if (::bind(recvFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(recvFd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0 ||
        ::connect(sendFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return SdkErrorFromErrno(errno);
    return SdkError::SUCCESS;
}

void EventQueue::push(TlsLinkDelivery delivery) {
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wake = pending_.empty();
        pending_.push_back(std::move(delivery));
    }
    // One datagram per non-empty spell is enough: the owner drains the list to the end.
    if (wake) {
        const char byte = 1;
        (void)::send(sendFd_, &byte, 1, MSG_DONTWAIT);
    }
}

bool EventQueue::pop(TlsLinkDelivery* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_.empty()) return false;
    *out = std::move(pending_.front());
    pending_.pop_front();
    return true;
}

// Reads up to 16 bytes per datagram until recv returns 0 or -1, which includes the would-block
// error once no datagram is left.
void EventQueue::drainWakeups() {
    char buffer[16];
    while (::recv(recvFd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

// This drops the waiting deliveries, but not wake-up datagrams already queued; a later
// drainWakeups reads those away.
void EventQueue::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.clear();
}
