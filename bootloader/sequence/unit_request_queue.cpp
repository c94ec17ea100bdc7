#include "bootloader/sequence/unit_request_queue.h"

#include <pthread.h>

#include <chrono>

#include "bootloader/sequence/version_query.h"

UnitRequestQueue RequestQueue;

namespace {

// Takes the queue's lock in bounded waits; false as soon as the stop flag is found set.
bool LockQueue() {
    for (;;) {
        if (RequestQueue.stopFlag.load()) return false;
        if (RequestQueue.mutex.lockFor(kQueueWaitMs)) return true;
    }
}

void SetEvent() {
    {
        std::lock_guard lock(RequestQueue.eventMutex);
        RequestQueue.eventSet = true;
    }
    RequestQueue.eventChanged.notify_one();
}

void ResetEvent() {
    std::lock_guard lock(RequestQueue.eventMutex);
    RequestQueue.eventSet = false;
}

// Waits at most `ms` for the event and consumes it; false on time-out.
bool WaitEvent(int ms) {
    std::unique_lock lock(RequestQueue.eventMutex);
    if (!RequestQueue.eventChanged.wait_for(lock, std::chrono::milliseconds(ms),
                                            [] { return RequestQueue.eventSet; }))
        return false;
    RequestQueue.eventSet = false;
    return true;
}

}  // namespace

void startQueue() {
    stopQueue();
    RequestQueue.stopFlag = 0;
    RequestQueue.requests.clear();
    ResetEvent();
    RequestQueue.thread = std::thread(bootload_version_thread);
    // Named like the other workers, cut to the 15 characters a thread name holds here.
    pthread_setname_np(RequestQueue.thread.native_handle(), "bootload_versio");
}

bool postRequest(std::unique_ptr<UnitRequest> request) {
    if (!RequestQueue.thread.joinable() || !LockQueue()) return false;
    RequestQueue.requests.push_back(std::move(request));
    RequestQueue.mutex.unlock();
    SetEvent();
    return true;
}

std::unique_ptr<UnitRequest> takeRequest() {
    if (!LockQueue()) return nullptr;
    std::unique_ptr<UnitRequest> request;
    if (!RequestQueue.requests.empty()) {
        request = std::move(RequestQueue.requests.front());
        RequestQueue.requests.pop_front();
    }
    if (RequestQueue.requests.empty()) ResetEvent();
    RequestQueue.mutex.unlock();
    return request;
}

void stopQueue() {
    if (RequestQueue.thread.joinable()) {
        RequestQueue.stopFlag = 1;
        RequestQueue.thread.join();
    }
    ResetEvent();
    // The worker has ended, so nobody else touches the list now.
    RequestQueue.requests.clear();
}

unsigned bootload_version_thread() {
    while (RequestQueue.stopFlag.load() == 0) {
        if (!WaitEvent(kQueueWaitMs)) continue;
        // Only the newest request counts: each earlier one is destroyed unprocessed (with its
        // transport) as soon as a later one is taken.
        std::unique_ptr<UnitRequest> request;
        while (std::unique_ptr<UnitRequest> next = takeRequest()) request = std::move(next);
        if (request && RequestQueue.stopFlag.load() == 0) RunVersionQuery(*request);
    }
    return 0;
}
