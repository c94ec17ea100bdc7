/*
 * Defines the one request shared by the update and exit-bootload workers.
 */
#include "messages/unit_request.h"

UnitRequest GlobalRequest;
