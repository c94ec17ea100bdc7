/*
 * Tests the window messaging layer: a WindowRegistry hands out handles for message targets, post()
 * queues a message and returns false for an unknown or removed handle, and send() blocks until the
 * target's thread has handled the message or the window is removed. Messages carry an optional
 * payload; a record owned by a payload is freed with a dropped message, or passed on to whoever
 * takes it. The fixture's MessageQueue plays the window, and the test thread reads it directly as
 * the window's thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "messages/message_queue.h"
#include "messages/window_message_ids.h"
#include "messages/window_registry.h"

namespace {

using namespace std::chrono_literals;

// A heap record that counts its own destruction, to show who freed it.
struct CountedRecord {
    // Each destruction adds one to the shared counter, so a test can tell whether the queue, the
    // registry or the receiver freed the record.
    explicit CountedRecord(std::atomic<int>* counter) : freed(counter) {}
    ~CountedRecord() { freed->fetch_add(1); }
    std::atomic<int>* freed;
};

class WindowMessagesTest : public ::testing::Test {
  protected:
    // Registers the fixture's own queue; a handle of 0 would mean registration failed.
    WindowHandle addWindow() { return registry.add(queue); }

    WindowRegistry registry;
    // Shared so that the registry and the test, acting as the window's thread, both reach the same
    // queue.
    std::shared_ptr<MessageQueue> queue = std::make_shared<MessageQueue>();
    std::atomic<int> freed{0};
};

TEST_F(WindowMessagesTest, PostedMessagesArriveInOrderWithTheirParameters) {
    WindowHandle window = addWindow();
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(registry.post(window, UM_BOOTLOADER_VERSION, 0x0100));
    // lParam -1 checks that a signed parameter arrives unchanged.
    EXPECT_TRUE(registry.post(window, UM_APPLICATION_VERSION, 0, -1));
    EXPECT_TRUE(registry.post(
        window, WindowMessage(UM_PROGRESS_TEXT, 0, 0,
                              MessagePayload::Of(std::u16string(u"Progress: Idle")))));

    // next(0ms) does not wait, and yields nothing once the queue is empty, as the final check
    // shows.
    auto first = queue->next(0ms);
    auto second = queue->next(0ms);
    auto third = queue->next(0ms);
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->id, UM_BOOTLOADER_VERSION);
    EXPECT_EQ(first->wParam, 0x0100u);
    EXPECT_EQ(second->id, UM_APPLICATION_VERSION);
    EXPECT_EQ(second->lParam, -1);
    // get<T>() only looks at the payload: a pointer when it holds that type, null otherwise.
    ASSERT_NE(third->payload.get<std::u16string>(), nullptr);
    EXPECT_EQ(*third->payload.get<std::u16string>(), u"Progress: Idle");
    EXPECT_FALSE(queue->next(0ms));
}

TEST_F(WindowMessagesTest, PostToAGoneWindowIsDroppedAndFreesItsRecord) {
    WindowHandle window = addWindow();
    // One record still queued when the window goes, one posted afterwards.
    registry.post(window,
                  WindowMessage(UM_UNIT_FOUND, 0, 0,
                                MessagePayload::Own(std::make_unique<CountedRecord>(&freed))));
    // Removing the window frees the record still queued, before anyone read it: the counter is 1.
    registry.remove(window);
    EXPECT_EQ(freed.load(), 1);
    EXPECT_FALSE(registry.isWindow(window));
    // A post to the removed handle fails and its record is freed at once, so the counter reaches
    // 2.
    EXPECT_FALSE(registry.post(
        window, WindowMessage(UM_UNIT_FOUND, 0, 0,
                              MessagePayload::Own(std::make_unique<CountedRecord>(&freed)))));
    EXPECT_EQ(freed.load(), 2);
    // Handle 0 is never a window.
    EXPECT_FALSE(registry.post(0, UM_QUERY_DONE));
}

TEST_F(WindowMessagesTest, ReceiverOwnsATakenRecordAndAnotherTypeIsNotHandedOut) {
    WindowHandle window = addWindow();
    registry.post(window,
                  WindowMessage(UM_UNIT_FOUND, 0, 0,
                                MessagePayload::Own(std::make_unique<CountedRecord>(&freed))));
    std::unique_ptr<CountedRecord> record;
    {
        auto message = queue->next(0ms);
        ASSERT_TRUE(message);
        // Taking the wrong type yields null and leaves the record in the message, so the next take
        // still finds it.
        EXPECT_EQ(message->payload.take<std::u16string>(), nullptr);
        record = message->payload.take<CountedRecord>();
        ASSERT_NE(record, nullptr);
    }
    EXPECT_EQ(freed.load(), 0);  // the message is gone, the record lives with its new owner
    record.reset();
    EXPECT_EQ(freed.load(), 1);
}

TEST_F(WindowMessagesTest, HandlesAreNeverReused) {
    WindowHandle first = addWindow();
    registry.remove(first);
    // A new registration after a removal gets a fresh handle, so the stale one stays invalid.
    WindowHandle second = registry.add(std::make_shared<MessageQueue>());
    EXPECT_NE(first, second);
    EXPECT_FALSE(registry.post(first, UM_QUERY_DONE));
}

TEST_F(WindowMessagesTest, SendWaitsUntilTheWindowThreadHandledIt) {
    WindowHandle window = addWindow();
    std::atomic<bool> handled{false};
    std::atomic<bool> senderReturned{false};
    bool delivered = false;
    std::intptr_t result = 0;
    std::thread worker([&] {
        // send() blocks this worker; the value the window passes to setResult() comes back through
        // result.
        delivered = registry.send(window, WindowMessage(UM_PROGRESS_RANGE, 0, 6259), &result);
        senderReturned = true;
    });
    {
        auto message = queue->next(5s);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->lParam, 6259);
        EXPECT_TRUE(message->isSent());
        // The sender is still blocked while the handled message is held in this scope.
        EXPECT_FALSE(senderReturned.load());  // still waiting while the message is held
        message->setResult(42);
        handled = true;
    }
    worker.join();
    EXPECT_TRUE(handled.load());
    EXPECT_TRUE(delivered);
    EXPECT_EQ(result, 42);
}

TEST_F(WindowMessagesTest, SendEndsWhenTheWindowGoesAwayBeforeHandlingIt) {
    WindowHandle window = addWindow();
    std::atomic<int> outcome{-1};
    std::thread worker([&] { outcome = registry.send(window, UM_PROGRESS_RANGE, 0, 10) ? 1 : 0; });
    // Wait (bounded) until the message is queued, then close the window without reading it.
    for (int i = 0; i < 500 && queue->size() == 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(queue->size(), 1u);
    // Removing the window while the sent message is unread ends the sender's wait with false.
    registry.remove(window);
    worker.join();
    EXPECT_EQ(outcome.load(), 0);
    // A later send to the removed handle fails without waiting.
    EXPECT_FALSE(registry.send(window, UM_PROGRESS_RANGE, 0, 10));
}

TEST_F(WindowMessagesTest, SendToItsOwnWindowDoesNotWaitForItself) {
    WindowHandle window = addWindow();
    registry.post(window, UM_QUERY_DONE);
    // Sent from the window's own thread, so it must return without blocking on itself.
    EXPECT_TRUE(registry.send(
        window, WindowMessage(UM_PROGRESS_TEXT, 0, 0,
                              MessagePayload::Of(std::u16string(u"Progress: Idle")))));
    auto first = queue->next(0ms);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, UM_PROGRESS_TEXT);  // handled before what was posted earlier
}

// A window that handles a message inside enqueue and keeps nothing (as a test double or an
// immediate dispatcher may): the sender must not wait for a message nobody holds.
class ImmediateTarget : public MessageTarget {
  public:
    // Accepts the message and keeps nothing, so by the time enqueue returns the message is already
    // gone.
    bool enqueue(WindowMessage&& message) override {
        handled.push_back(message.id);
        return true;
    }
    // Reporting false makes the sender look like another thread, so send takes its waiting path
    // and must still return.
    bool isHandlerThread() const override { return false; }
    void handleNow(WindowMessage&) override {}
    void close() override {}
    std::vector<std::uint32_t> handled;
};

TEST_F(WindowMessagesTest, SendReturnsWhenTheWindowHandledItInsideEnqueue) {
    auto immediate = std::make_shared<ImmediateTarget>();
    WindowHandle window = registry.add(immediate);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        EXPECT_TRUE(registry.send(window, UM_PROGRESS_RANGE, 0, 10));
        done = true;
    });
    worker.join();
    EXPECT_TRUE(done.load());
    // The one message was handled inside send.
    EXPECT_EQ(immediate->handled, std::vector<std::uint32_t>{UM_PROGRESS_RANGE});
}

// Many workers post records while the window closes: every record is either received by the
// window or freed with its dropped message, none is lost or freed twice.
TEST_F(WindowMessagesTest, PostsRacingWithClosingNeitherLeakNorDoubleFree) {
    WindowHandle window = addWindow();
    // 4 × 500 = 2000 records in all, and every one must be freed once all workers have ended.
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::atomic<int> accepted{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                if (registry.post(
                        window, WindowMessage(
                                    UM_UNIT_FOUND, 0, 0,
                                    MessagePayload::Own(std::make_unique<CountedRecord>(&freed)))))
                    ++accepted;
            }
        });
    }
    int received = 0;
    while (received < 100) {
        // Each received message goes out of scope at the end of the iteration, freeing its record.
        auto message = queue->next(2s);
        ASSERT_TRUE(message);
        ++received;
    }
    // The window goes while workers still post; their later posts fail and free their records.
    registry.remove(window);
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(freed.load(), kThreads * kPerThread);
    // Every received message was accepted; accepted can be larger because unread messages are
    // freed on removal.
    EXPECT_GE(accepted.load(), received);
}

TEST(WindowMessageNames, KnownAndUnknownNumbers) {
    // WindowMessageName gives the constant's own name, and "?" for a number it does not know.
    EXPECT_STREQ(WindowMessageName(UM_DOMAINS_RESET), "UM_DOMAINS_RESET");
    EXPECT_STREQ(WindowMessageName(32769), "?");
}

}  // namespace
