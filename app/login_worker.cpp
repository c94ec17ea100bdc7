#include "app/login_worker.h"

LoginWorker::~LoginWorker() {
    cancel();
    join();
}

bool LoginWorker::start(const LoginSettings& settings, const DdmProcedureOptions& options,
                        Done done) {
    if (running_.load()) return false;
    join();
    keepGoing_.store(1);
    running_.store(true);
    const DdmConnectRequest request = LoginRequest(settings);
    DdmProcedureOptions own = options;
    own.keepGoing = &keepGoing_;
    thread_ = std::thread([this, request, own, done = std::move(done)] {
        const SdkError status = connect_domain_manager_with(request, own);
        running_.store(false);
        if (done) done(status);
    });
    return true;
}

void LoginWorker::cancel() {
    if (running_.load()) ddm_connect_stop(&keepGoing_);
}

void LoginWorker::join() {
    if (thread_.joinable()) thread_.join();
}
