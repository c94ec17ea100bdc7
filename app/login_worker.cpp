/*
 * Runs one connection procedure at a time on a thread of its own. The thread gets the worker's
 * stop flag and its own slots for the failed step and the handler's error, classifies the failure,
 * clears running_, then calls Done.
 */
#include "app/login_worker.h"

LoginWorker::~LoginWorker() {
    cancel();
    join();
}

bool LoginWorker::start(const LoginSettings& settings, const DdmProcedureOptions& options,
                        Done done) {
    if (running_.load()) return false;
    // Reclaims the previous, finished thread: assigning a new thread to a still joinable
    // std::thread would call std::terminate.
    join();
    keepGoing_.store(1);
    running_.store(true);
    const DdmConnectRequest request = LoginRequest(settings);
    DdmProcedureOptions own = options;
    own.keepGoing = &keepGoing_;
    thread_ = std::thread([this, request, own, done = std::move(done)]() mutable {
        DdmStep failedStep = DdmStep::None;
        SdkError handlerError = SdkError::SUCCESS;
        own.failedStep = &failedStep;
        own.handlerError = &handlerError;
        const SdkError status = connect_domain_manager_with(request, own);
        const DdmFailure failure = ClassifyDdmFailure(status, failedStep, handlerError);
        // Cleared before Done runs, so running() already reads false inside Done.
        running_.store(false);
        if (done) done(status, failure);
    });
    return true;
}

void LoginWorker::cancel() {
    if (running_.load()) ddm_connect_stop(&keepGoing_);
}

void LoginWorker::join() {
    if (thread_.joinable()) thread_.join();
}
