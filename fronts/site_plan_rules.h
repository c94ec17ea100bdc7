#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fronts/version_guard.h"

// What a site update does with each unit it found, and why: the rules every front plans by, so
// that the command line's `update --all` and the window's site view agree row for row.
//
//   a unit of another model (by its announcement)      skipped, nothing asked
//   a name that is not a Dante device name             skipped: it cannot be addressed
//   no answer to the query                              skipped (no response)
//   another model answering under the name              skipped (wrong response)
//   held back by the guard (same or newer version)      skipped, recorded in the history
//   let through by the guard                            updated; a unit in its application is
//                                                       put into its bootloader first and runs
//                                                       its new application afterwards

// A Dante device name fills at most 31 bytes of the 32-byte zero-terminated name field that
// the ConMon messages carry; a longer name could only ever be cut short and miss its unit.
inline constexpr std::size_t kMaxDanteNameBytes = 31;

// What is known of one found unit when it is planned.
struct SiteUnitFindings {
    std::string name;            // as the network gave it (UTF-8, not yet printable)
    bool buildModel = false;     // announced with the maker and model of this build
    bool addressable = false;    // valid UTF-8 of 1 to kMaxDanteNameBytes bytes
    std::string announcedMaker;  // its maker id as text, for a unit of another model
    std::uint64_t announcedModel = 0;
    bool queried = false;  // a query was asked
    bool answered = false;
    std::string queryMessage;   // why the query found no unit
    bool identityRead = false;  // who answered was read
    bool thisModel = false;
    std::string answeredModel;  // the model that answered
    std::string mode;           // "bootloader", "application"
    std::string application;    // the application's version text
    VersionOrder order = VersionOrder::Unknown;
};

enum class SitePlanProblem { None, NoResponse, WrongResponse };

struct SitePlanDecision {
    bool update = false;
    bool enterFirst = false;  // found in its application: the Enter Bootload rounds come first
    bool guardHeld = false;   // held back by the version guard
    SitePlanProblem problem = SitePlanProblem::None;
    std::string reason;  // why skipped; what is done to an updated unit beyond the update
};

SitePlanDecision DecideSitePlan(const SiteUnitFindings& unit, const std::string& release,
                                const GuardFlags& flags);

// What the plan does with the unit, in a few words: "skip", "update", or "enter bootloader,
// update, run application".
std::string SitePlanActionText(const SitePlanDecision& decision);
