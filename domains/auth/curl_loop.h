#pragma once

// Runs libcurl's multi interface inside an EventLoop: the library's sockets are registered with
// the loop for the readiness it asks for, and one loop timer drives it at the interval it
// suggests, at most 1000 ms (980 ms when it suggests none). Finished transfers are handed to
// the done callback inside the loop's pass.
#include <curl/curl.h>

#include <functional>
#include <map>

#include "dante/runtime/event_loop.h"

class CurlLoop {
  public:
    using DoneFn = std::function<void(CURL* easy, CURLcode result)>;

    CurlLoop() = default;
    ~CurlLoop();
    CurlLoop(const CurlLoop&) = delete;
    CurlLoop& operator=(const CurlLoop&) = delete;

    SdkError open(EventLoop* loop, DoneFn done);
    // Starts the transfer; its completion reaches the done callback (never from inside add).
    SdkError add(CURL* easy);
    // Stops the transfer without calling the done callback.
    void remove(CURL* easy);

  private:
    static int OnSocket(CURL* easy, curl_socket_t fd, int what, void* self, void* socketp);
    static int OnTimer(CURLM* multi, long timeoutMs, void* self);
    static void OnReady(EventLoop* loop, int fd, void* self);
    static void OnWritable(EventLoop* loop, int fd, void* self);
    static void OnTick(EventLoop* loop, EventTimer* timer, void* self);

    // false when the socket could not be watched; the transfer must then be aborted.
    bool watch(int fd, int what);
    bool forget(int fd);
    void act(curl_socket_t fd, int mask);
    void collectDone();

    EventLoop* loop_ = nullptr;
    CURLM* multi_ = nullptr;
    EventTimer* timer_ = nullptr;
    DoneFn done_;
    std::map<int, int> watched_;  // fd -> CURL_POLL_IN / OUT / INOUT
};
