/*
 * Maps failure causes to a short hyphenated name and an explanatory UTF-16 sentence, and tells
 * what an interrupted operation may have left on the unit.
 */
#include "fronts/failure_causes.h"

// Each cause except None has a fixed name; None, like any value outside the enum, gives the empty
// string.
const char* FailureCauseName(FailureCause cause) {
    switch (cause) {
        case FailureCause::ServiceAbsent:
            return "service-absent";
        case FailureCause::ServiceLost:
            return "service-lost";
        case FailureCause::DomainManagerLost:
            return "ddm-link-lost";
        case FailureCause::DomainRemoved:
            return "domain-removed";
        case FailureCause::UnitSilent:
            return "unit-silent";
        case FailureCause::None:
            break;
    }
    return "";
}

// UnitSilent, like None and any value outside the enum, yields an empty text.
std::u16string FailureCauseText(FailureCause cause) {
    switch (cause) {
        case FailureCause::ServiceAbsent:
            return u"Nothing was sent to the unit: start the Dante software on this computer, "
                   u"then try again.";
        case FailureCause::ServiceLost:
            return u"The local Dante ConMon service stopped answering during the operation (the "
                   u"unit itself may be fine).";
        case FailureCause::DomainManagerLost:
            return u"The connection to the Dante Domain Manager was lost during the operation (the "
                   u"unit itself may be fine).";
        case FailureCause::DomainRemoved:
            return u"The Dante domain in use was removed or left during the operation (the unit "
                   u"itself may be fine).";
        case FailureCause::UnitSilent:
        case FailureCause::None:
            break;
    }
    return {};
}

// Unchanged units get the same sentence whatever the operation. Otherwise firmware selects between
// the two Update texts: Update with firmware true returns the erased text. Query, and any value
// outside the enum, falls through to the unchanged sentence.
std::u16string LeftInText(Operation operation, bool firmware, bool changed) {
    if (!changed) return u"Nothing was changed on the unit.";
    switch (operation) {
        case Operation::Update:
            return firmware ? u"The unit may be erased and partly programmed: run the update "
                              u"again."
                            : u"The factory defaults may not have been restored: run the update "
                              u"again.";
        case Operation::EnterBootload:
            return u"The unit may be restarting into its bootloader: query it before going on.";
        case Operation::ExitBootload:
            return u"The unit may be starting its application: query it before going on.";
        case Operation::Query:
            break;
    }
    return u"Nothing was changed on the unit.";
}
