#pragma once

#include "messages/unit_request.h"

// The query of bootload_version_thread for one request, on a session of its own: reports the
// unit's mode and versions to the request's window and, for a mode-1 request to a unit that
// runs its application, asks it to restart into its bootloader. Every path ends with
// UM_QUERY_DONE. Always the plain command forms.
void RunVersionQuery(UnitRequest& request);

// The exit-bootload worker: checks the unit as the update does and tells an accepted unit to
// leave its bootloader. Reports UM_EXIT_BOOTLOAD_RESULT (1 once the unit is accepted, 0
// otherwise, after UM_NO_RESPONSE or UM_WRONG_RESPONSE). Uses GlobalSession. Returns 0.
unsigned exit_bootload_thread(UnitRequest* request);
