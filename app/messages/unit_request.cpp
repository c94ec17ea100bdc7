/*
 * Holds the one process-wide UnitRequest that each bootloader worker thread is handed.
 */
#include "app/messages/unit_request.h"

UnitRequest GlobalRequest;
