#include <csignal>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>

#include "dante/runtime/dante_plugins.h"
#include "dante/runtime/dante_runtime.h"

struct DanteRuntime {
    DanteContext* context = nullptr;
    EventLoop* loop = nullptr;
    void* domainFacility = nullptr;
};

struct DanteContext {
    DanteRuntime runtime;
    EventLoop* loop = nullptr;
    void* domainHandler = nullptr;
    const DanteDomainOps* domainOps = nullptr;  // the table the parts below were made with
};

namespace {

std::mutex gPlatformMutex;
int gPlatformUsers = 0;

// Once per process: what the program needs from the system before any Dante socket exists.
void PlatformStartup() {
    std::lock_guard<std::mutex> lk(gPlatformMutex);
    if (gPlatformUsers++ > 0) return;
    // A send on a TCP connection the peer has reset must come back as an error (as it does on
    // the platforms the Dante services grew up on), not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

void PlatformShutdown() {
    std::lock_guard<std::mutex> lk(gPlatformMutex);
    if (gPlatformUsers > 0) --gPlatformUsers;
}

}  // namespace

SdkError dante_context_new(DanteContext** out) {
    if (!out) return SdkError::INVALIDPARAMETER;
    *out = nullptr;
    auto* ctx = new (std::nothrow) DanteContext;
    if (!ctx) return SdkError::NOMEMORY;
    PlatformStartup();
    ctx->runtime.context = ctx;
    SdkError e = event_loop_new(&ctx->loop);
    if (e == SdkError::SUCCESS) {
        ctx->runtime.loop = ctx->loop;
        ctx->domainOps = RegisteredDomainOps();
        const DanteDomainOps* ops = ctx->domainOps;
        if (ops && ops->createFacility)
            e = ops->createFacility(&ctx->runtime, &ctx->runtime.domainFacility);
        if (e == SdkError::SUCCESS && ops && ops->createHandler)
            e = ops->createHandler(ctx, &ctx->domainHandler);
    }
    if (e != SdkError::SUCCESS) {
        dante_context_delete(ctx);
        return e;
    }
    *out = ctx;
    return SdkError::SUCCESS;
}

void dante_context_delete(DanteContext* ctx) {
    if (!ctx) return;
    const DanteDomainOps* ops = ctx->domainOps;
    // The handler and the facility own sockets and timers of the loop: release them first.
    if (ctx->domainHandler && ops && ops->deleteHandler) ops->deleteHandler(ctx->domainHandler);
    if (ctx->runtime.domainFacility && ops && ops->deleteFacility)
        ops->deleteFacility(ctx->runtime.domainFacility);
    event_loop_delete(ctx->loop);
    delete ctx;
    PlatformShutdown();
}

DanteRuntime* dante_context_runtime(DanteContext* ctx) {
    return ctx ? &ctx->runtime : nullptr;
}
EventLoop* dante_context_event_loop(DanteContext* ctx) {
    return ctx ? ctx->loop : nullptr;
}
void* dante_context_domain_handler(DanteContext* ctx) {
    return ctx ? ctx->domainHandler : nullptr;
}

EventLoop* dante_runtime_event_loop(DanteRuntime* rt) {
    return rt ? rt->loop : nullptr;
}
void* dante_runtime_domain_facility(DanteRuntime* rt) {
    return rt ? rt->domainFacility : nullptr;
}
DanteContext* dante_runtime_context(DanteRuntime* rt) {
    return rt ? rt->context : nullptr;
}
