#pragma once

#include "messages/window_message.h"

// The receiving end of one window: queues messages for the thread that owns the window and
// hands them to it there. The headless front and tests use MessageQueue; the desktop program
// implements it over its toolkit's event queue. Workers only ever see WindowRegistry.
class MessageTarget {
  public:
    virtual ~MessageTarget() = default;

    // Queues the message for the window's thread; called on any thread and never waits for that
    // thread. Takes the message only when it returns true; a closed target returns false and
    // leaves the message with the caller, who drops it.
    virtual bool enqueue(WindowMessage&& message) = 0;

    // Whether the calling thread is the one that handles this window's messages. A send from
    // that thread is handled at once through handleNow: queueing it would wait for itself.
    virtual bool isHandlerThread() const = 0;
    virtual void handleNow(WindowMessage& message) = 0;

    // The window is gone: accept nothing more, and discard() and destroy everything still
    // queued (which frees payloads and wakes senders with "not handled"). An implementation
    // over a toolkit's event queue must also discard a message that is still in flight there
    // and arrives after close().
    //
    // Whatever path a message takes, the implementation lets it be destroyed once handled or
    // dropped: that destruction is what ends the wait of its sender.
    virtual void close() = 0;
};
