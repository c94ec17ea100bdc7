#include "messages/window_registry.h"

#include <utility>

WindowHandle WindowRegistry::add(std::shared_ptr<MessageTarget> target) {
    if (!target) return 0;
    std::lock_guard lock(mutex_);
    WindowHandle window = next_++;
    windows_.emplace(window, std::move(target));
    return window;
}

void WindowRegistry::remove(WindowHandle window) {
    std::shared_ptr<MessageTarget> target;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(window);
        if (it == windows_.end()) return;
        target = std::move(it->second);
        windows_.erase(it);
    }
    // Outside the lock: closing destroys queued messages, which may wake senders.
    target->close();
}

bool WindowRegistry::isWindow(WindowHandle window) const {
    return find(window) != nullptr;
}

std::shared_ptr<MessageTarget> WindowRegistry::find(WindowHandle window) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : it->second;
}

bool WindowRegistry::post(WindowHandle window, WindowMessage message) {
    std::shared_ptr<MessageTarget> target = find(window);
    if (!target || !target->enqueue(std::move(message))) {
        message.discard();
        return false;
    }
    return true;
}

bool WindowRegistry::send(WindowHandle window, WindowMessage message, std::intptr_t* result) {
    std::shared_ptr<MessageTarget> target = find(window);
    if (!target) return false;
    if (target->isHandlerThread()) {
        target->handleNow(message);
        if (result) *result = message.result();
        return true;
    }
    auto reply = std::make_shared<SendReply>();
    message.attachReply(reply);
    if (!target->enqueue(std::move(message))) {
        message.discard();
        return false;  // the message, and with it the reply, is finished on return
    }
    // A target that dealt with the message inside enqueue without keeping it has finished it.
    { WindowMessage leftover = std::move(message); }
    // Ends when the window's thread has handled the message or its window discarded it.
    return reply->wait(result);
}

WindowRegistry& Windows() {
    static WindowRegistry registry;
    return registry;
}
