/*
 * Turns the outcome of a Domain Manager login procedure into one DdmFailure, then into a short
 * cause that scripts read and a sentence for a person. ClassifyDdmFailure checks the procedure's
 * own status first and the handler's last error second. Only when neither names a cause does it
 * fall back to the step that failed. The two text functions map each DdmFailure to a fixed string,
 * "" for None.
 */
#include "domains/login/ddm_failure.h"

// The order of the checks matters: SUCCESS, NOTINITIALISED, INTERRUPTED and TIMEDOUT in `status`
// decide alone, whatever `handlerError` says. For example, status INTERRUPTED with handlerError
// POLICY gives Cancelled, not Refused.
DdmFailure ClassifyDdmFailure(SdkError status, DdmStep failedStep, SdkError handlerError) {
    switch (status) {
        case SdkError::SUCCESS:
            return DdmFailure::None;
        case SdkError::NOTINITIALISED:
            return DdmFailure::NotStarted;
        case SdkError::INTERRUPTED:
            return DdmFailure::Cancelled;
        case SdkError::TIMEDOUT:
            return DdmFailure::TimedOut;
        default:
            break;
    }
    // The handler's own error says more than the procedure's "did not get there".
    switch (handlerError) {
        case SdkError::POLICY:
            return DdmFailure::Refused;
        case SdkError::ACCES:
            return DdmFailure::Untrusted;
        case SdkError::TIMEDOUT:
            return DdmFailure::TimedOut;
        default:
            break;
    }
    // Neither error named a cause, so the step decides. A failure in the Login step gives
    // LinkFailed; a failure in any earlier step gives NotFound. For example, an unlisted status
    // with handlerError SUCCESS and failedStep Login gives LinkFailed.
    return failedStep == DdmStep::Login ? DdmFailure::LinkFailed : DdmFailure::NotFound;
}

const char* DdmFailureCause(DdmFailure failure) {
    switch (failure) {
        case DdmFailure::None:
            return "";
        case DdmFailure::NotStarted:
            return "no-dante-side";
        case DdmFailure::NotFound:
            return "ddm-not-found";
        case DdmFailure::Refused:
            return "login-refused";
        case DdmFailure::TimedOut:
            return "ddm-timeout";
        case DdmFailure::Untrusted:
            return "ddm-untrusted";
        case DdmFailure::LinkFailed:
            return "ddm-link-failed";
        case DdmFailure::Cancelled:
            return "login-cancelled";
    }
    // Reached only for a value outside the enumerators, which no case of the switch matches.
    return "";
}

const char* DdmFailureText(DdmFailure failure) {
    switch (failure) {
        case DdmFailure::None:
            return "";
        case DdmFailure::NotStarted:
            return "The Dante side could not start (no domain handler in this build?).";
        case DdmFailure::NotFound:
            return "No Domain Manager answers at that address (the host does not resolve, or "
                   "nothing answers there): check the host name and port, and that the Domain "
                   "Manager is running.";
        case DdmFailure::Refused:
            return "The Domain Manager refused the user name or password: check them and log "
                   "in again.";
        case DdmFailure::TimedOut:
            return "The Domain Manager did not answer in time: check that it is running and "
                   "not overloaded, then try again.";
        case DdmFailure::Untrusted:
            return "The Domain Manager's certificate or key is not one this build trusts: check "
                   "that the address names your Domain Manager.";
        case DdmFailure::LinkFailed:
            return "The Domain Manager took the login, but its link or its domain list failed: "
                   "try again, and check the Domain Manager if it happens again.";
        case DdmFailure::Cancelled:
            return "The login was cancelled.";
    }
    // Reached only for a value outside the enumerators, which no case of the switch matches.
    return "";
}
