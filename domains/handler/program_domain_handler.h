#pragma once

// The program's domain handler: the one DanteContext holds; null when the build or the start-up
// made none. Call with DanteLock held.
#include "dante/runtime/dante_runtime.h"
#include "domains/handler/dante_domain_handler.h"

inline dante_domain_handler* ProgramDomainHandler() {
    return static_cast<dante_domain_handler*>(dante_context_domain_handler(dante_context()));
}
