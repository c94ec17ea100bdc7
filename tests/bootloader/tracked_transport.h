#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "bootloader/session/transport.h"

// What the tests learn about the transports they hand out.
struct TransportTracker {
    std::atomic<int> destroyed{0};
    std::atomic<int> opened{0};
    // A gate that holds open() until released (bounded), so a query can be kept running.
    std::mutex mutex;
    std::condition_variable changed;
    bool holdOpen = false;
    bool inOpen = false;

    void release() {
        std::lock_guard lock(mutex);
        holdOpen = false;
        changed.notify_all();
    }
    bool waitUntilInOpen() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return inOpen; });
    }
};

// Passes everything to another transport and tells the tracker when it is opened and destroyed.
class TrackedTransport : public Transport {
  public:
    TrackedTransport(std::unique_ptr<Transport> inner, TransportTracker& tracker)
        : inner_(std::move(inner)), tracker_(tracker) {}
    ~TrackedTransport() override { ++tracker_.destroyed; }

    int open(std::uint32_t timeout_ms) override {
        ++tracker_.opened;
        {
            std::unique_lock lock(tracker_.mutex);
            tracker_.inOpen = true;
            tracker_.changed.notify_all();
            tracker_.changed.wait_for(lock, std::chrono::seconds(10),
                                      [&] { return !tracker_.holdOpen; });
        }
        return inner_->open(timeout_ms);
    }
    int isOpen() override { return inner_->isOpen(); }
    int close() override { return inner_->close(); }
    int send(const std::uint8_t* data, int length, std::uint32_t timeout_ms) override {
        return inner_->send(data, length, timeout_ms);
    }
    int receive(std::uint8_t* buffer, int capacity, std::uint32_t timeout_ms) override {
        return inner_->receive(buffer, capacity, timeout_ms);
    }
    std::u16string kindName() override { return u"TRACKED"; }

  private:
    std::unique_ptr<Transport> inner_;
    TransportTracker& tracker_;
};
