/*
 * Decodes one JSON line written by the command-line tool into a SiteEvent, with jansson. The
 * "event" member selects the kind; plan, progress and result lines also need a non-empty device,
 * and each then fills its own part of the event through small readers for text, range-checked
 * integers and flags. The readers let null or absent members stand for empty or zero, but reject a
 * member of the wrong type, and any rejection leaves the kind as Garbage.
 */
#include "app/site_events.h"

#include <jansson.h>

#include <cmath>
#include <memory>

namespace {

// Releases the parsed tree when the Json handle goes out of scope, on every return path of the
// decoder.
struct JsonFree {
    void operator()(json_t* value) const { json_decref(value); }
};
using Json = std::unique_ptr<json_t, JsonFree>;

// A string member; null or absent reads as the empty text. False only for another type.
bool Text(json_t* object, const char* key, std::string* out) {
    json_t* value = json_object_get(object, key);
    out->clear();
    if (value == nullptr || json_is_null(value)) return true;
    if (!json_is_string(value)) return false;
    out->assign(json_string_value(value), json_string_length(value));
    return true;
}

// An integer member within [low, high]; null or absent reads as 0 unless `required`.
bool Integer(json_t* object, const char* key, std::int64_t low, std::int64_t high,
             std::int64_t* out, bool required = false) {
    json_t* value = json_object_get(object, key);
    *out = 0;
    // A required member that is missing or null fails, while an optional one reads as 0.
    if (value == nullptr || json_is_null(value)) return !required;
    if (!json_is_integer(value)) return false;
    const json_int_t number = json_integer_value(value);
    // Values outside the range fail instead of being clamped, so a later narrowing cast cannot
    // overflow.
    if (number < low || number > high) return false;
    *out = number;
    return true;
}

bool Flag(json_t* object, const char* key, bool* out) {
    json_t* value = json_object_get(object, key);
    *out = false;
    if (value == nullptr || json_is_null(value)) return true;
    if (!json_is_boolean(value)) return false;
    *out = json_is_true(value);
    return true;
}

bool ReadPlan(json_t* o, SitePlanRow* row) {
    std::string action;
    if (!Text(o, "manufacturer", &row->manufacturer) ||
        !Integer(o, "model", INT64_MIN, INT64_MAX, &row->model) || !Text(o, "mode", &row->mode) ||
        !Text(o, "bootloader_version", &row->bootloader) ||
        !Text(o, "application_version", &row->application) ||
        !Text(o, "release_version", &row->release) || !Text(o, "compared", &row->compared) ||
        !Text(o, "action", &action) || !Flag(o, "enter_bootloader", &row->enterBootloader) ||
        !Text(o, "unit_model", &row->unitModel) || !Text(o, "reason", &row->reason))
        return false;
    // An absent action reads as empty text and is rejected here, so the action is required even
    // though Text accepts null.
    if (action != "update" && action != "skip") return false;
    row->update = action == "update";
    return true;
}

bool ReadProgress(json_t* o, ProgressState* progress) {
    std::int64_t done = 0;
    std::int64_t total = 0;
    // Both counts are limited to [0, INT32_MAX], so their casts to std::int32_t below keep the
    // value.
    if (!Text(o, "step", &progress->step) || !Integer(o, "done", 0, INT32_MAX, &done) ||
        !Integer(o, "total", 0, INT32_MAX, &total))
        return false;
    progress->done = static_cast<std::int32_t>(done);
    progress->total = static_cast<std::int32_t>(total);
    return true;
}

bool ReadResult(json_t* o, SiteUnitResult* result) {
    std::int64_t code = 0;
    std::int64_t records = 0;
    // exit_code is the one required member of a result, and it must lie in 0 to 255.
    if (!Integer(o, "exit_code", 0, 255, &code, true) || !Text(o, "outcome", &result->outcome) ||
        !Text(o, "message", &result->message) ||
        !Integer(o, "records_sent", 0, INT32_MAX, &records) ||
        !Text(o, "failed_step", &result->failedStep) || !Text(o, "cause", &result->cause))
        return false;
    result->exitCode = static_cast<int>(code);
    result->recordsSent = static_cast<std::int32_t>(records);
    json_t* seconds = json_object_get(o, "seconds");
    // An integer such as 12 also passes json_is_number and is read as 12.0; a member of any other
    // type fails, while absent or null leaves seconds at 0.
    if (json_is_number(seconds) && std::isfinite(json_number_value(seconds)))
        result->seconds = json_number_value(seconds);
    else if (seconds != nullptr && !json_is_null(seconds))
        return false;
    json_t* unit = json_object_get(o, "unit");
    // Only an object counts as the unit's state afterwards; null or absent means it is unknown,
    // and any other type makes the line garbage.
    result->haveUnit = json_is_object(unit);
    if (result->haveUnit)
        return Text(unit, "mode", &result->mode) &&
               Text(unit, "bootloader_version", &result->bootloader) &&
               Text(unit, "application_version", &result->application);
    return unit == nullptr || json_is_null(unit);
}

}  // namespace

SiteEvent DecodeSiteEvent(std::string_view line) {
    SiteEvent event;
    json_error_t error;
    // Duplicate keys are rejected, so a line cannot name two devices or two events.
    Json root(json_loadb(line.data(), line.size(), JSON_REJECT_DUPLICATES, &error));
    // Also covers text that is not JSON at all, because the load then yields null and the event
    // stays Garbage.
    if (!json_is_object(root.get())) return event;
    json_t* o = root.get();
    std::string name;
    // A missing, null or empty event name makes the line garbage.
    if (!Text(o, "event", &name) || name.empty()) return event;
    SiteEventKind kind = SiteEventKind::Other;
    bool good = true;
    if (name == "summary") {
        std::int64_t code = 0;
        good = Integer(o, "exit_code", 0, 255, &code, true);
        event.summaryExitCode = static_cast<int>(code);
        kind = SiteEventKind::Summary;
    } else if (name == "plan" || name == "progress" || name == "result") {
        // Plan, progress and result lines are tied to a row by their device, so a missing or empty
        // device makes the line garbage.
        good = Text(o, "device", &event.device) && !event.device.empty();
        if (good && name == "plan") {
            kind = SiteEventKind::Plan;
            event.plan.device = event.device;
            good = ReadPlan(o, &event.plan);
        } else if (good && name == "progress") {
            kind = SiteEventKind::Progress;
            good = ReadProgress(o, &event.progress);
        } else if (good) {
            kind = SiteEventKind::Result;
            good = ReadResult(o, &event.result);
        }
    }
    // The kind is set only when every read succeeded; members filled before a failure stay in the
    // event, but the kind stays Garbage.
    if (good) event.kind = kind;
    return event;
}
