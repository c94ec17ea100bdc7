/*
 * Builds and prints the plan of an all-units update, one entry per browsed unit. PlanUnit copies
 * the unit and its optional query findings into SiteUnitFindings, lets DecideSitePlan choose, and
 * maps the decision's problem to an exit code. PlanExitCode folds every entry into one code for
 * the run before anything is updated. PrintPlan and EncodePlanEntry render the same entries, as an
 * aligned text table with a heading and as one compact JSON object per unit.
 */
#include "cli/site_plan.h"

#include <jansson.h>

#include <algorithm>
#include <memory>
#include <ostream>

#include "cli/cli_options.h"
#include "cli/exit_codes.h"
#include "cli/json_events.h"
#include "history/history_entry.h"

namespace {

std::string OrDash(const std::string& text) {
    return text.empty() ? "-" : text;
}

// What the plan does with the unit, in a few words.
std::string ActionText(const PlanEntry& e) {
    // Only update and enterFirst are filled in; SitePlanActionText sees every other field at its
    // default.
    SitePlanDecision decision;
    decision.update = e.update;
    decision.enterFirst = e.enterFirst;
    return SitePlanActionText(decision);
}

json_t* TextOrNull(const std::string& text) {
    return text.empty() ? json_null() : json_string(text.c_str());
}

}  // namespace

bool AddressableName(const std::string& name) {
    // An empty name fails first, so IsValidUtf8 only checks names of 1 to kMaxDeviceNameBytes
    // bytes.
    return !name.empty() && name.size() <= kMaxDeviceNameBytes && IsValidUtf8(name);
}

PlanEntry PlanUnit(const BrowsedUnit& unit, const CheckedUnit* check, const std::string& release,
                   const GuardFlags& flags) {
    SiteUnitFindings findings;
    findings.name = unit.name;
    findings.buildModel = unit.buildModel;
    findings.addressable = AddressableName(unit.name);
    findings.announcedMaker = MakerIdText(unit.manufacturer);
    findings.announcedModel = unit.model;
    // With no check the query findings keep their defaults, so queried stays false for the rules.
    if (check != nullptr) {
        findings.queried = true;
        findings.answered = check->answered;
        findings.queryMessage = check->message;
        findings.identityRead = check->identityRead;
        findings.thisModel = check->thisModel;
        findings.answeredModel = check->model;
        findings.mode = check->mode;
        findings.application = check->application;
        findings.order = check->order;
    }
    const SitePlanDecision decision = DecideSitePlan(findings, release, flags);

    PlanEntry e;
    e.unit = unit;
    e.release = release;
    // A query counts only for a unit the rules asked about: of this model, by a usable name.
    e.queried = check != nullptr && unit.buildModel && findings.addressable;
    if (e.queried) e.check = *check;
    e.update = decision.update;
    e.enterFirst = decision.enterFirst;
    e.guardHeld = decision.guardHeld;
    // Only the two answer problems add an exit code; no problem, or any other problem, maps to
    // kExitSuccess.
    e.problem = decision.problem == SitePlanProblem::NoResponse      ? kExitNoResponse
                : decision.problem == SitePlanProblem::WrongResponse ? kExitWrongResponse
                                                                     : kExitSuccess;
    // The version order is kept only for a unit that answered and was not seen to be another
    // model; otherwise it stays Unknown.
    if (e.queried && check->answered && !(check->identityRead && !check->thisModel))
        e.order = check->order;
    e.reason = decision.reason;
    return e;
}

int PlanExitCode(const std::vector<PlanEntry>& plan) {
    // Problems combine through WorstExit, and any problem outranks updates and guard holds.
    int problems = kExitSuccess;
    bool updates = false;
    bool held = false;
    for (const PlanEntry& e : plan) {
        problems = WorstExit(problems, e.problem);
        updates = updates || e.update;
        held = held || e.guardHeld;
    }
    if (problems != kExitSuccess) return problems;
    if (updates) return kExitSuccess;
    // An empty plan has no problem, no update and no hold, so it ends as kExitNoResponse.
    return held ? kExitSkipped : kExitNoResponse;
}

void PrintPlan(const std::vector<PlanEntry>& plan, const std::string& network, std::ostream& out,
               const std::string& domain) {
    std::size_t updates = 0;
    for (const PlanEntry& e : plan) updates += e.update ? 1 : 0;
    // The domain wins over the network, and with both empty the heading names no place.
    const std::string where = !domain.empty()    ? " in the domain \"" + PrintableText(domain) + '"'
                              : !network.empty() ? " on " + PrintableText(network)
                                                 : "";
    out << "Plan: " << plan.size() << (plan.size() == 1 ? " unit" : " units") << " found" << where
        << ", " << updates << " to update to the release "
        << (plan.empty() || plan.front().release.empty() ? "?" : plan.front().release) << '\n';
    std::vector<std::vector<std::string>> rows = {
        {"Device", "Mode", "Application", "Release", "Compared", "Plan"}};
    for (const PlanEntry& e : plan) {
        const bool versions = e.queried && e.check.answered;
        std::string action = ActionText(e);
        // A skip reason follows a colon, while the reason for an update is added in parentheses
        // after the action.
        if (!e.reason.empty())
            action += (e.update ? " (" : ": ") + e.reason + (e.update ? ")" : "");
        rows.push_back({PrintableText(e.unit.name), versions ? e.check.mode : "-",
                        versions ? OrDash(e.check.application) : "-", OrDash(e.release),
                        versions && e.problem == 0 ? VersionOrderName(e.order) : "-", action});
    }
    // Column widths are taken over the heading and every row, so the heading lines up with the
    // data.
    std::vector<std::size_t> width(rows.front().size(), 0);
    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // Pads each cell to its column's width plus two spaces; the last column is not padded,
            // so lines end without trailing spaces.
            if (c + 1 < row.size()) line.append(width[c] - row[c].size() + 2, ' ');
        }
        out << line << '\n';
    }
    out.flush();
}

std::string EncodePlanEntry(const PlanEntry& e) {
    const bool versions = e.queried && e.check.answered;
    // json_object_set_new takes over each new value, so one json_decref of the object releases
    // everything built below.
    json_t* object = json_object();
    json_object_set_new(object, "event", json_string("plan"));
    json_object_set_new(object, "schema", json_integer(kJsonSchemaVersion));
    // Names as the network gave them; jansson escapes their control characters. A name that is
    // not UTF-8 goes out with its bad bytes escaped.
    json_object_set_new(
        object, "device",
        json_string((IsValidUtf8(e.unit.name) ? e.unit.name : PrintableText(e.unit.name)).c_str()));
    json_object_set_new(object, "manufacturer",
                        json_string(MakerIdText(e.unit.manufacturer).c_str()));
    // The model goes out as a JSON integer, not as text.
    json_object_set_new(object, "model", json_integer(static_cast<json_int_t>(e.unit.model)));
    json_object_set_new(object, "mode",
                        versions ? TextOrNull(JsonMode(e.check.mode)) : json_null());
    json_object_set_new(object, "bootloader_version",
                        versions ? TextOrNull(JsonVersion(e.check.bootloader)) : json_null());
    json_object_set_new(object, "application_version",
                        versions ? TextOrNull(JsonVersion(e.check.application)) : json_null());
    json_object_set_new(object, "release_version", TextOrNull(JsonVersion(e.release)));
    json_object_set_new(
        object, "compared",
        versions && e.problem == 0 ? json_string(VersionOrderName(e.order)) : json_null());
    json_object_set_new(object, "action", json_string(e.update ? "update" : "skip"));
    json_object_set_new(object, "enter_bootloader", json_boolean(e.enterFirst));
    // unit_model is null unless the query read the unit's identity.
    json_object_set_new(object, "unit_model",
                        e.check.identityRead ? json_string(e.check.model.c_str()) : json_null());
    json_object_set_new(object, "reason", TextOrNull(e.reason));
    // json_dumps returns allocated text that the unique_ptr frees; JSON_PRESERVE_ORDER keeps the
    // keys in the order they were set, and JSON_ENSURE_ASCII escapes every non-ASCII character.
    std::unique_ptr<char, decltype(&free)> text(
        json_dumps(object, JSON_COMPACT | JSON_PRESERVE_ORDER | JSON_ENSURE_ASCII), &free);
    json_decref(object);
    // A failed dump gives an empty string instead of a line.
    return text ? std::string(text.get()) : std::string();
}
