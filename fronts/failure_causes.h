#pragma once

#include <string>

#include "fronts/operation.h"

// Why a unit operation failed, where the outcome alone would send the user the wrong way: the
// way to the unit (the local ConMon service, the Domain Manager's link, the current domain)
// against the unit itself. Shared by the fronts, so that the window and reflasher-cli name a
// cause alike and give the same next step.
enum class FailureCause {
    None,
    ServiceAbsent,      // the local ConMon service did not answer at the start: nothing was sent
    ServiceLost,        // the local ConMon service stopped answering part-way
    DomainManagerLost,  // the Domain Manager's link went down part-way
    DomainRemoved,      // the current domain went away part-way
    UnitSilent,         // the way to the unit works, the unit does not answer
};

// The cause as scripts read it: "service-absent", "service-lost", "ddm-link-lost",
// "domain-removed", "unit-silent"; "" for None.
const char* FailureCauseName(FailureCause cause);

// One sentence on the cause for a person ("The local Dante ConMon service stopped answering
// during the operation (the unit itself may be fine)."); for ServiceAbsent the sentence that
// follows the service probe's finding (LocalServiceProblem) with the next step. Empty for None and
// UnitSilent, whose texts the release and the failed step give.
std::u16string FailureCauseText(FailureCause cause);

// What the unit may be left in after `operation` stopped part-way, with the next step: "The
// unit may be erased and partly programmed: run the update again." `firmware`: the update
// programs the image (else it only restores the defaults). `changed`: the operation may have
// changed the unit already (an update that got to its erase, a mode change that was sent).
std::u16string LeftInText(Operation operation, bool firmware, bool changed);
