/*
 * Decides from one unit's findings whether a site plan updates that unit. It tries the checks in
 * order and stops at the first one that rules the unit out, giving a reason line for the report.
 * SitePlanActionText turns the decision into its action.
 */
#include "fronts/site_plan_rules.h"

#include "history/history_entry.h"

SitePlanDecision DecideSitePlan(const SiteUnitFindings& u, const std::string& release,
                                const GuardFlags& flags) {
    SitePlanDecision d;
    // A unit of another model is skipped with only a reason; no problem is recorded for it.
    if (!u.buildModel) {
        d.reason = "another model (maker " + u.announcedMaker + ", model " +
                   std::to_string(u.announcedModel) + ")";
        return d;
    }
    if (!u.addressable) {
        d.problem = SitePlanProblem::NoResponse;
        d.reason = "its name is not a Dante device name of at most " +
                   std::to_string(kMaxDanteNameBytes) +
                   " bytes of UTF-8, so no unit can be addressed by it";
        return d;
    }
    if (!u.queried) {
        d.problem = SitePlanProblem::NoResponse;
        d.reason = "not queried";
        return d;
    }
    if (!u.answered) {
        d.problem = SitePlanProblem::NoResponse;
        d.reason = "did not answer the query";
        if (!u.queryMessage.empty()) d.reason += " (" + PrintableText(u.queryMessage) + ")";
        return d;
    }
    if (u.identityRead && !u.thisModel) {
        d.problem = SitePlanProblem::WrongResponse;
        d.reason = "another model answers under this name (\"" + u.answeredModel +
                   "\"): not a unit this build may program";
        return d;
    }
    // A guard hold is not a problem: guardHeld is set, and the reason comes from GuardReason.
    if (!GuardAllows(u.order, flags)) {
        d.guardHeld = true;
        d.reason = GuardReason(u.order, flags, u.application, release);
        return d;
    }
    d.update = true;
    // Only a unit found in its application needs bootload mode entered first.
    d.enterFirst = u.mode == "application";
    // Other version orders leave the reason empty.
    if (u.order == VersionOrder::Same)
        d.reason = "the same version, programmed again (--include-same)";
    else if (u.order == VersionOrder::Newer)
        d.reason = "newer than the release, downgraded (--force-older)";
    else if (u.order == VersionOrder::Unknown)
        d.reason = "the release's version cannot be compared";
    // For a unit found in its application the action says it all (enter bootloader, update, run).
    return d;
}

std::string SitePlanActionText(const SitePlanDecision& d) {
    // A decision without an update reads "skip", whatever check stopped it.
    if (!d.update) return "skip";
    return d.enterFirst ? "enter bootloader, update, run application" : "update";
}
