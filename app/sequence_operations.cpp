#include "app/sequence_operations.h"

#include <pthread.h>

#include <system_error>

#include "bootloader/sequence/unit_request_queue.h"
#include "bootloader/sequence/update_sequence.h"
#include "bootloader/sequence/version_query.h"

SequenceOperations::~SequenceOperations() {
    waitForWorker();
}

bool SequenceOperations::start(bool update, WindowHandle window,
                               std::unique_ptr<Transport> transport) {
    // Only one of the two workers runs at a time; the window waits for the last one before
    // it starts another, so this join returns at once.
    waitForWorker();
    GlobalRequest.window = window;
    GlobalRequest.transport = std::move(transport);
    try {
        worker_ = update ? std::thread([] { bootload_thread(&GlobalRequest); })
                         : std::thread([] { exit_bootload_thread(&GlobalRequest); });
    } catch (const std::system_error&) {
        GlobalRequest.transport.reset();
        return false;
    }
    // Thread names are limited to 15 characters here.
    pthread_setname_np(worker_.native_handle(), update ? "bootload_thread" : "exit_bootload_t");
    return true;
}

bool SequenceOperations::startUpdate(WindowHandle window, std::unique_ptr<Transport> transport) {
    return start(true, window, std::move(transport));
}

bool SequenceOperations::startExit(WindowHandle window, std::unique_ptr<Transport> transport) {
    return start(false, window, std::move(transport));
}

void SequenceOperations::waitForWorker() {
    if (worker_.joinable()) worker_.join();
}

void SequenceOperations::postRequest(std::unique_ptr<UnitRequest> request) {
    ::postRequest(std::move(request));
}
