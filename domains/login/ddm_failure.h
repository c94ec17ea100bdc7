#pragma once

// Why a login to a Domain Manager failed, in the terms its user acts on: the window's login
// dialog and reflasher-cli (login, domains, and the unit commands with --ddm) name the same
// cause and the same next step.
#include "dante/runtime/sdk_error.h"
#include "domains/login/ddm_connect.h"

enum class DdmFailure {
    None,        // logged in (or identified, when no credentials were given)
    NotStarted,  // no domain handler: the Dante side did not start
    NotFound,    // no Domain Manager found, the host does not resolve or nothing answers there
    Refused,     // the user name or password was refused
    TimedOut,    // it took the connection but did not answer in time
    Untrusted,   // its certificate or key is not the one this build trusts
    LinkFailed,  // the credentials were taken, then the link or the first domain list failed
    Cancelled,   // the user gave up
};

// The procedure's result, the step it failed in and the error the domain handler raised last
// (DdmProcedureOptions::handlerError).
DdmFailure ClassifyDdmFailure(SdkError status, DdmStep failedStep, SdkError handlerError);

// As scripts read it: "ddm-not-found", "login-refused", "ddm-timeout", "ddm-untrusted",
// "ddm-link-failed", "login-cancelled", "no-dante-side"; "" for None.
const char* DdmFailureCause(DdmFailure failure);

// One sentence for a person that names the next step; "" for None.
const char* DdmFailureText(DdmFailure failure);
