#pragma once

// The Dante runtime of a test process in the managed domain of a RelayedSite: started with the
// domain plug-in and the build's package, logged in as the login dialog does, with domain 1
// ("Studio A") current.
#include <chrono>

#include "bootloader/sequence/sequence_state.h"
#include "common/ignore_result.h"
#include "dante/runtime/dante_runtime.h"
#include "domains/handler/dante_domain_handler.h"
#include "domains/plugin/domain_plugin.h"
#include "package/build_package.h"
#include "tests/relayed_site.h"

// False when the runtime did not start or the login did not complete within 10 s.
inline bool StartDanteInSiteDomain(const RelayedSite& site) {
    if (!LoadBuildPackage()) return false;
    InitSequenceFlags(true);
    domain_plugin_register();
    DanteStartOptions start;
    start.managerWaitMs = 100;  // no manager service here: the network list stays empty
    if (startDanteWith(start) != 1) return false;
    DanteLockGuard lock(kDanteLockForever);
    auto* handler =
        static_cast<dante_domain_handler*>(dante_context_domain_handler(dante_context()));
    if (handler == nullptr) return false;
    EXPECT_EQ(dante_domain_handler_set_ddm_address(handler, "127.0.0.1", site.server().httpsPort()),
              SdkError::SUCCESS);
    if (dante_domain_handler_connect_ddm(handler, "admin", "secret") != SdkError::SUCCESS)
        return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (dante_domain_handler_get_public_state(handler) != kDomainConnected) {
        if (std::chrono::steady_clock::now() > end) return false;
        IgnoreResult(processOnce(dante_context_event_loop(dante_context())),
                     "a failed pass reports itself; the loop's own bound ends the wait");
    }
    return dante_domain_handler_set_current_domain(handler, 1) == SdkError::SUCCESS;
}

inline void StopDanteInSiteDomain() {
    stopDante();
    dante_register_domain(nullptr);
}
