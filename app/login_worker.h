#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "dante/runtime/sdk_error.h"
#include "domains/login/ddm_connect.h"
#include "domains/login/ddm_failure.h"
#include "domains/login/login_settings.h"

// Runs the connection procedure on a thread of its own, so that the window that asked keeps
// painting and answering while the procedure holds the Dante side and waits for the network.
// One login at a time.
class LoginWorker {
  public:
    // Called on the worker's thread when the procedure has ended: its result and why it
    // failed (None when it did not).
    using Done = std::function<void(SdkError, DdmFailure)>;

    LoginWorker() = default;
    // Asks a running procedure to give up and waits for it (its waits are bounded).
    ~LoginWorker();
    LoginWorker(const LoginWorker&) = delete;
    LoginWorker& operator=(const LoginWorker&) = delete;

    // `options` gives the bounds and the trace; its stop flag is the worker's own. False while
    // a procedure runs.
    bool start(const LoginSettings& settings, const DdmProcedureOptions& options, Done done);
    // Asks the procedure to give up; it then ends (through Done) within one pass of the loop.
    void cancel();
    bool running() const { return running_.load(); }

  private:
    void join();

    std::thread thread_;
    std::atomic<int> keepGoing_{1};
    std::atomic<bool> running_{false};
};
