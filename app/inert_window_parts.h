#pragma once

// Stand-ins for a window that only shows itself (screenshots, figures, tests of a dialog):
// no unit operation ever starts and every question is answered OK.
#include <memory>

#include "app/prompts.h"
#include "app/unit_operations.h"

class NoOperations final : public UnitOperations {
  public:
    bool startUpdate(WindowHandle, std::unique_ptr<Transport>) override { return false; }
    bool startExit(WindowHandle, std::unique_ptr<Transport>) override { return false; }
    bool workerStarted() const override { return false; }
    void waitForWorker() override {}
    void postRequest(std::unique_ptr<UnitRequest>) override {}
};

class NoPrompts final : public Prompts {
  public:
    PromptAnswer ask(const Prompt&) override { return PromptAnswer::Ok; }
};
