#pragma once

#include <cstdint>
#include <string>

#include "messages/update_failure.h"

// The application version as every front shows it: "major.minor" from the reported
// major x 65536 + minor, or "Not found" when the unit reported none (0 or 0xFFFFFFFF).
std::u16string ApplicationVersionText(std::uint32_t version);

// What UM_UPDATE_FAILED says about the failed step, for a person ("The unit refused to erase
// its application."); empty when the report names no step.
std::u16string FailedStepText(UpdateStep step, std::intptr_t detail);

// What a query says of a unit that names another model (`model` already escaped for display):
// "Not a unit this build may program: it gives the model name "XYZ-9"."
std::u16string OtherModelText(const std::string& model);

// The step's name for scripts ("erase", "program-start", ...); empty for no step.
const char* FailedStepName(UpdateStep step);
