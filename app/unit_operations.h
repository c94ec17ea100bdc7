#pragma once

#include <memory>

#include "messages/unit_request.h"

// The workers the main window hands its operations to.
class UnitOperations {
  public:
    virtual ~UnitOperations() = default;
    // Fill GlobalRequest with the window and transport and start bootload_thread or
    // exit_bootload_thread with it; false when the thread could not be started.
    virtual bool startUpdate(WindowHandle window, std::unique_ptr<Transport> transport) = 0;
    virtual bool startExit(WindowHandle window, std::unique_ptr<Transport> transport) = 0;
    // Whether an update or exit worker was started and not yet waited for.
    virtual bool workerStarted() const = 0;
    // Waits for that worker to end and forgets it.
    virtual void waitForWorker() = 0;
    // Queues a version query (or Enter Bootload) to bootload_version_thread.
    virtual void postRequest(std::unique_ptr<UnitRequest> request) = 0;
};
