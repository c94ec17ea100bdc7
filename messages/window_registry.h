#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "messages/message_target.h"
#include "messages/window_message.h"

// A window handle: an id of a live window in a WindowRegistry, 0 for none. Ids are never
// reused, so a stale handle kept by a worker can never reach a newer window.
using WindowHandle = std::uint64_t;

// The thread-safe table of live windows. Workers report through it by handle; when the window
// is gone, a report is dropped (and whatever it carried is freed).
class WindowRegistry {
  public:
    WindowRegistry() = default;
    WindowRegistry(const WindowRegistry&) = delete;
    WindowRegistry& operator=(const WindowRegistry&) = delete;

    WindowHandle add(std::shared_ptr<MessageTarget> target);
    // Forgets the window and closes its target: queued messages are dropped and any sender
    // still waiting for one of them wakes up.
    void remove(WindowHandle window);
    bool isWindow(WindowHandle window) const;

    // Queues the message to the window's thread without waiting. False (the message dropped)
    // when there is no such window any more.
    bool post(WindowHandle window, WindowMessage message);
    bool post(WindowHandle window, std::uint32_t id, std::uintptr_t wParam = 0,
              std::intptr_t lParam = 0) {
        return post(window, WindowMessage(id, wParam, lParam));
    }

    // Delivers the message and waits until the window's thread has handled it. Returns true
    // when it was handled, with the handler's result in *result; false when there is no such
    // window or the window went away before handling it (the wait ends then too).
    bool send(WindowHandle window, WindowMessage message, std::intptr_t* result = nullptr);
    bool send(WindowHandle window, std::uint32_t id, std::uintptr_t wParam = 0,
              std::intptr_t lParam = 0) {
        return send(window, WindowMessage(id, wParam, lParam));
    }

  private:
    std::shared_ptr<MessageTarget> find(WindowHandle window) const;

    mutable std::mutex mutex_;
    std::map<WindowHandle, std::shared_ptr<MessageTarget>> windows_;
    WindowHandle next_ = 1;
};

// The registry of this process's windows.
WindowRegistry& Windows();

// A window's entry in Windows() for as long as the window lives: registered on construction,
// removed (its pending messages dropped) on destruction.
class ScopedWindow {
  public:
    explicit ScopedWindow(std::shared_ptr<MessageTarget> target)
        : handle_(Windows().add(std::move(target))) {}
    ~ScopedWindow() { Windows().remove(handle_); }
    ScopedWindow(const ScopedWindow&) = delete;
    ScopedWindow& operator=(const ScopedWindow&) = delete;
    WindowHandle handle() const { return handle_; }

  private:
    WindowHandle handle_;
};
