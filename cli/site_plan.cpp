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
    if (!e.update) return "skip";
    return e.enterFirst ? "enter bootloader, update, run application" : "update";
}

json_t* TextOrNull(const std::string& text) {
    return text.empty() ? json_null() : json_string(text.c_str());
}

}  // namespace

bool AddressableName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxDeviceNameBytes && IsValidUtf8(name);
}

PlanEntry PlanUnit(const BrowsedUnit& unit, const CheckedUnit* check, const std::string& release,
                   const GuardFlags& flags) {
    PlanEntry e;
    e.unit = unit;
    e.release = release;
    if (!unit.buildModel) {
        e.reason = "another model (maker " + MakerIdText(unit.manufacturer) + ", model " +
                   std::to_string(unit.model) + ")";
        return e;
    }
    if (!AddressableName(unit.name)) {
        e.problem = kExitNoResponse;
        e.reason = "its name is not a Dante device name of at most " +
                   std::to_string(kMaxDeviceNameBytes) +
                   " bytes of UTF-8, so no unit can be addressed by it";
        return e;
    }
    if (check == nullptr) {
        e.problem = kExitNoResponse;
        e.reason = "not queried";
        return e;
    }
    e.queried = true;
    e.check = *check;
    if (!check->answered) {
        e.problem = kExitNoResponse;
        e.reason = "did not answer the query";
        if (!check->message.empty()) e.reason += " (" + PrintableText(check->message) + ")";
        return e;
    }
    if (check->identityRead && !check->thisModel) {
        e.problem = kExitWrongResponse;
        e.reason = "another model answers under this name (\"" + check->model +
                   "\"): not a unit this build may program";
        return e;
    }
    e.order = check->order;
    if (!GuardAllows(e.order, flags)) {
        e.guardHeld = true;
        e.reason = GuardReason(e.order, flags, check->application, release);
        return e;
    }
    e.update = true;
    e.enterFirst = check->mode == "application";
    if (e.order == VersionOrder::Same)
        e.reason = "the same version, programmed again (--include-same)";
    else if (e.order == VersionOrder::Newer)
        e.reason = "newer than the release, downgraded (--force-older)";
    else if (e.order == VersionOrder::Unknown)
        e.reason = "the release's version cannot be compared";
    // For a unit found in its application the action says it all (enter bootloader, update, run).
    return e;
}

int PlanExitCode(const std::vector<PlanEntry>& plan) {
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
    return held ? kExitSkipped : kExitNoResponse;
}

void PrintPlan(const std::vector<PlanEntry>& plan, const std::string& network, std::ostream& out,
               const std::string& domain) {
    std::size_t updates = 0;
    for (const PlanEntry& e : plan) updates += e.update ? 1 : 0;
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
        std::string plan = ActionText(e);
        if (!e.reason.empty()) plan += (e.update ? " (" : ": ") + e.reason + (e.update ? ")" : "");
        rows.push_back({PrintableText(e.unit.name), versions ? e.check.mode : "-",
                        versions ? OrDash(e.check.application) : "-", OrDash(e.release),
                        versions && e.problem == 0 ? VersionOrderName(e.order) : "-", plan});
    }
    std::vector<std::size_t> width(rows.front().size(), 0);
    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line.append(width[c] - row[c].size() + 2, ' ');
        }
        out << line << '\n';
    }
    out.flush();
}

std::string EncodePlanEntry(const PlanEntry& e) {
    const bool versions = e.queried && e.check.answered;
    json_t* object = json_object();
    json_object_set_new(object, "event", json_string("plan"));
    // Names as the network gave them; jansson escapes their control characters. A name that is
    // not UTF-8 goes out with its bad bytes escaped.
    json_object_set_new(
        object, "device",
        json_string((IsValidUtf8(e.unit.name) ? e.unit.name : PrintableText(e.unit.name)).c_str()));
    json_object_set_new(object, "manufacturer",
                        json_string(MakerIdText(e.unit.manufacturer).c_str()));
    json_object_set_new(object, "model", json_integer(static_cast<json_int_t>(e.unit.model)));
    json_object_set_new(object, "mode", versions ? json_string(e.check.mode.c_str()) : json_null());
    json_object_set_new(object, "bootloader_version",
                        versions ? TextOrNull(e.check.bootloader) : json_null());
    json_object_set_new(object, "application_version",
                        versions ? TextOrNull(e.check.application) : json_null());
    json_object_set_new(object, "release_version", TextOrNull(e.release));
    json_object_set_new(
        object, "compared",
        versions && e.problem == 0 ? json_string(VersionOrderName(e.order)) : json_null());
    json_object_set_new(object, "action", json_string(e.update ? "update" : "skip"));
    json_object_set_new(object, "enter_bootloader", json_boolean(e.enterFirst));
    json_object_set_new(object, "unit_model",
                        e.check.identityRead ? json_string(e.check.model.c_str()) : json_null());
    json_object_set_new(object, "reason", TextOrNull(e.reason));
    std::unique_ptr<char, decltype(&free)> text(
        json_dumps(object, JSON_COMPACT | JSON_PRESERVE_ORDER | JSON_ENSURE_ASCII), &free);
    json_decref(object);
    return text ? std::string(text.get()) : std::string();
}
