#pragma once

#include "dante/runtime/dante_runtime.h"

// The registered plug-in tables (null when none), read by the context and by startDante.
const DanteManagerOps* RegisteredManagerOps();
const DanteDomainOps* RegisteredDomainOps();
