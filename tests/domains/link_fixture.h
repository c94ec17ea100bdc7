/*
 * Wraps a TlsLink for a test: the constructor creates it, sends its connection events and messages
 * to this object, sets the certificate authority, and registers the link's socket for read
 * readiness on the driver's loop, whose passes then call tls_link_process. Events and messages
 * pile up in public vectors, and waitForEvent and waitForMessages poll those vectors through the
 * driver's runUntil. The authority's result is kept in caResult, not asserted, so tests can check
 * a refused authority. The destructor unwatches the socket before deleting the link.
 */
#pragma once

// A TlsLink owned by a test: its queue socket registered with a LoopDriver's loop, its events
// and messages recorded.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/ignore_result.h"
#include "domains/tls/tls_link.h"
#include "domains/trust/ddm_trust.h"
#include "tests/domains/loop_driver.h"

struct LinkMessage {
    std::uint32_t type;
    std::vector<std::uint8_t> payload;
};

class LinkFixture {
  public:
    explicit LinkFixture(const char* caPem = ddm_builtin_certificate_authority()) {
        link = tls_link_new(nullptr);
        EXPECT_EQ(tls_link_set_connection_callback(link, &OnEvent), SdkError::SUCCESS);
        EXPECT_EQ(tls_link_set_message_callback(link, &OnMessage), SdkError::SUCCESS);
        EXPECT_EQ(tls_link_set_user_data(link, this), SdkError::SUCCESS);
        caResult = tls_link_set_certificate_authority(link, caPem);
        // The socket is registered only if the link has one; a negative value means there is
        // nothing to watch.
        if (tls_link_socket(link) >= 0) {
            EXPECT_EQ(event_loop_add_socket(driver.loop(), tls_link_socket(link),
                                            SocketReadiness::Read, &OnReadable, link),
                      SdkError::SUCCESS);
        }
    }
    ~LinkFixture() {
        if (tls_link_socket(link) >= 0)
            IgnoreResult(event_loop_remove_socket(driver.loop(), tls_link_socket(link),
                                                  SocketReadiness::Read),
                         "the socket may be unwatched already");
        tls_link_delete(link);
    }

    // True as soon as the event has been seen at any point, even if other events came before or
    // after it.
    bool waitForEvent(int event) {
        return driver.runUntil([&] {
            for (int e : events)
                if (e == event) return true;
            return false;
        });
    }
    bool waitForMessages(std::size_t n) {
        return driver.runUntil([&] { return messages.size() >= n; });
    }

    // Declared before link, so the loop still exists while the destructor body unwatches the
    // socket.
    LoopDriver driver;
    TlsLink* link = nullptr;
    SdkError caResult = SdkError::SUCCESS;
    std::vector<int> events;
    std::vector<LinkMessage> messages;

  private:
    // The loop passes the link itself as user data, not the fixture, so each readiness runs one
    // processing step on it.
    static void OnReadable(EventLoop*, int, void* link) {
        IgnoreResult(tls_link_process(static_cast<TlsLink*>(link)), "fails only for a null link");
    }
    static void OnEvent(TlsLink*, int event, void* self) {
        static_cast<LinkFixture*>(self)->events.push_back(event);
    }
    static void OnMessage(TlsLink*, std::uint32_t type, const std::uint8_t* p, std::size_t n,
                          void* self) {
        static_cast<LinkFixture*>(self)->messages.push_back({type, {p, p + n}});
    }
};
