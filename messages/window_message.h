#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

// What a message hands over with ownership: a heap record or a text that belongs to the
// receiver. It is freed together with the message unless the receiver takes it, so a message
// that is dropped anywhere (window gone, queue closed) never leaks what it carries.
class MessagePayload {
  public:
    MessagePayload() = default;

    template <class T>
    static MessagePayload Own(std::unique_ptr<T> object) {
        MessagePayload payload;
        if (object) payload.holder_ = std::make_unique<Typed<T>>(std::move(object));
        return payload;
    }
    template <class T>
    static MessagePayload Of(T value) {
        return Own(std::make_unique<T>(std::move(value)));
    }

    // The object when the payload holds a T, else nullptr.
    template <class T>
    T* get() const {
        auto* typed = dynamic_cast<Typed<T>*>(holder_.get());
        return typed ? typed->object.get() : nullptr;
    }
    // Hands the object over to the caller (empty when the payload holds no T).
    template <class T>
    std::unique_ptr<T> take() {
        auto* typed = dynamic_cast<Typed<T>*>(holder_.get());
        if (!typed) return nullptr;
        std::unique_ptr<T> object = std::move(typed->object);
        holder_.reset();
        return object;
    }
    explicit operator bool() const { return holder_ != nullptr; }

  private:
    struct Holder {
        virtual ~Holder() = default;
    };
    template <class T>
    struct Typed : Holder {
        explicit Typed(std::unique_ptr<T> o) : object(std::move(o)) {}
        std::unique_ptr<T> object;
    };
    std::unique_ptr<Holder> holder_;
};

// The sender's side of a sent message: it waits here until the message is finished.
class SendReply {
  public:
    void finish(bool handled, std::intptr_t result) {
        std::lock_guard lock(mutex_);
        if (done_) return;
        done_ = true;
        handled_ = handled;
        result_ = result;
        changed_.notify_all();
    }
    // Waits until the message is finished; true when a window handled it.
    bool wait(std::intptr_t* result) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return done_; });
        if (result) *result = result_;
        return handled_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool handled_ = false;
    std::intptr_t result_ = 0;
};

// One window message. A sent message carries its sender's reply: the sender wakes when the
// message is destroyed, that is when the receiving thread has handled it, or when it was
// dropped because its window went away. Either way the sender never waits for a message that
// nobody holds any more.
class WindowMessage {
  public:
    WindowMessage() = default;
    explicit WindowMessage(std::uint32_t message, std::uintptr_t w = 0, std::intptr_t l = 0,
                           MessagePayload p = {})
        : id(message), wParam(w), lParam(l), payload(std::move(p)) {}
    WindowMessage(WindowMessage&& other) noexcept { moveFrom(other); }
    WindowMessage& operator=(WindowMessage&& other) noexcept {
        if (this != &other) {
            finish();
            moveFrom(other);
        }
        return *this;
    }
    WindowMessage(const WindowMessage&) = delete;
    WindowMessage& operator=(const WindowMessage&) = delete;
    ~WindowMessage() { finish(); }

    std::uint32_t id = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
    MessagePayload payload;

    // The value a sent message returns to its sender.
    void setResult(std::intptr_t value) { result_ = value; }
    std::intptr_t result() const { return result_; }
    // Marks the message as not handled: a window that is closing discards it.
    void discard() { discarded_ = true; }
    bool isSent() const { return reply_ != nullptr; }

    // Used by WindowRegistry::send only.
    void attachReply(std::shared_ptr<SendReply> reply) { reply_ = std::move(reply); }

  private:
    void finish() {
        if (reply_) reply_->finish(!discarded_, result_);
        reply_.reset();
    }
    void moveFrom(WindowMessage& other) {
        id = other.id;
        wParam = other.wParam;
        lParam = other.lParam;
        payload = std::move(other.payload);
        reply_ = std::move(other.reply_);
        result_ = other.result_;
        discarded_ = other.discarded_;
    }

    std::shared_ptr<SendReply> reply_;
    std::intptr_t result_ = 0;
    bool discarded_ = false;
};
