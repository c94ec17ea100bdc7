#pragma once

#include <thread>

#include "app/unit_operations.h"

// The bootloader workers of this program: bootload_thread and exit_bootload_thread on
// GlobalRequest, and the version-query queue.
class SequenceOperations final : public UnitOperations {
  public:
    ~SequenceOperations() override;
    bool startUpdate(WindowHandle window, std::unique_ptr<Transport> transport) override;
    bool startExit(WindowHandle window, std::unique_ptr<Transport> transport) override;
    bool workerStarted() const override { return worker_.joinable(); }
    void waitForWorker() override;
    void postRequest(std::unique_ptr<UnitRequest> request) override;

  private:
    bool start(bool update, WindowHandle window, std::unique_ptr<Transport> transport);
    std::thread worker_;
};
