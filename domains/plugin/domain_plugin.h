#pragma once

// The domain side as a plug-in of the Dante runtime: the runtime's domain facility and the
// domain handler, whose events reach the main window's domain hook. A program that wants Dante
// domains registers it once before startDante.
#include "dante/runtime/dante_runtime.h"

// The table handed to the runtime (lives for the whole program).
const DanteDomainOps* domain_plugin_ops();
// dante_register_domain with the table above.
void domain_plugin_register();
