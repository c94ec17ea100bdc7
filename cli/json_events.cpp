/*
 * Turns progress, result and summary records into one-line JSON objects, and reads progress and
 * result lines back into the same structures. Every encoder starts from EventObject so that
 * "event" and "schema" lead. It fills members with json_object_set_new, which takes over each new
 * value, and passes the object to Dump, which writes members in insertion order. DecodeEvent
 * parses a line, checks its kind, and sends result lines through DecodeResult; each Get helper
 * returns false on an absent or mistyped member, so one failure refuses the line. JsonMode and
 * JsonVersion turn "none" texts into null on the way out, and the decoder turns null back into
 * this program's "none" texts for mode and application version.
 */
#include "cli/json_events.h"

#include <jansson.h>

#include <memory>
#include <string>
#include <utility>

#include "cli/exit_codes.h"
#include "common/text_conversion.h"
#include "fronts/result_texts.h"
#include "fronts/version_guard.h"

namespace {

// Lets unique_ptr release a jansson value by dropping its reference instead of deleting it; a
// value handed to an object with json_object_set_new belongs to that object and is freed with it.
struct JsonFree {
    void operator()(json_t* value) const { json_decref(value); }
};
using Json = std::unique_ptr<json_t, JsonFree>;

// One line, members in insertion order, no spaces.
std::string Dump(const Json& object) {
    // json_dumps returns a malloc'd buffer, so it is released with free. JSON_ENSURE_ASCII escapes
    // every non-ASCII character, so each line is plain ASCII, and JSON_REAL_PRECISION(6) writes
    // seconds with six significant digits (7.9 stays 7.9).
    std::unique_ptr<char, decltype(&free)> text(
        json_dumps(object.get(),
                   JSON_COMPACT | JSON_PRESERVE_ORDER | JSON_ENSURE_ASCII | JSON_REAL_PRECISION(6)),
        &free);
    // A failed dump gives null, which comes back as an empty string.
    return text ? std::string(text.get()) : std::string();
}

// Empty means unknown here, so it becomes JSON null, the form the schema uses for a value that is
// not known.
json_t* TextOrNull(const std::string& text) {
    return text.empty() ? json_null() : json_string(text.c_str());
}

// "event" and "schema" first, so that a reader knows at once what the line holds.
Json EventObject(const char* kind) {
    Json object(json_object());
    json_object_set_new(object.get(), "event", json_string(kind));
    json_object_set_new(object.get(), "schema", json_integer(kJsonSchemaVersion));
    return object;
}

// Fails when the member is absent (json_object_get gives null) or is not a string. The length is
// passed to assign, so a string holding an escaped NUL keeps all of its content.
bool GetString(json_t* object, const char* key, std::string* out) {
    json_t* value = json_object_get(object, key);
    if (!json_is_string(value)) return false;
    out->assign(json_string_value(value), json_string_length(value));
    return true;
}

// A string member, or null read as the empty text.
bool GetOptionalString(json_t* object, const char* key, std::string* out) {
    json_t* value = json_object_get(object, key);
    if (json_is_null(value)) {
        out->clear();
        return true;
    }
    return GetString(object, key, out);
}

// Accepts only a JSON integer that fits in int32: a real such as 8.0, or 3000000000, fails, and
// the caller refuses the line instead of truncating the value.
bool GetInt32(json_t* object, const char* key, std::int32_t* out) {
    json_t* value = json_object_get(object, key);
    if (!json_is_integer(value)) return false;
    const json_int_t number = json_integer_value(value);
    if (number < INT32_MIN || number > INT32_MAX) return false;
    *out = static_cast<std::int32_t>(number);
    return true;
}

// Fills a DeviceResult from a result line and fails on the first member that is absent or
// mistyped; the caller reads "device". Required: exit_code from 0 to 255, message, records_sent
// and a numeric seconds. failed_step and cause may be absent, a string or null. unit may be an
// object, null or absent.
bool DecodeResult(json_t* root, DeviceResult* result) {
    std::int32_t code = 0;
    if (!GetInt32(root, "exit_code", &code) || code < 0 || code > 255) return false;
    result->exitCode = code;
    if (!GetString(root, "message", &result->message)) return false;
    if (!GetInt32(root, "records_sent", &result->recordsSent)) return false;
    // Absent from the results of older children: read as no step.
    if (json_object_get(root, "failed_step") != nullptr &&
        !GetOptionalString(root, "failed_step", &result->failedStep))
        return false;
    if (json_object_get(root, "cause") != nullptr &&
        !GetOptionalString(root, "cause", &result->cause))
        return false;
    json_t* seconds = json_object_get(root, "seconds");
    if (!json_is_number(seconds)) return false;
    result->seconds = json_number_value(seconds);
    json_t* unit = json_object_get(root, "unit");
    // A null or absent unit gives haveUnit false; any other non-object value is refused in the
    // else branch.
    result->haveUnit = json_is_object(unit);
    if (result->haveUnit) {
        // Each of mode, bootloader_version and application_version must be a string or null; an
        // absent one also fails, because GetOptionalString then falls back to GetString. A null
        // mode becomes ModeName of an empty UnitStatus, and any mode other than "bootloader" or
        // "application" refuses the line.
        if (!GetOptionalString(unit, "mode", &result->mode) ||
            !GetOptionalString(unit, "bootloader_version", &result->bootloaderVersion) ||
            !GetOptionalString(unit, "application_version", &result->applicationVersion))
            return false;
        // Back to the texts the rest of this program (and its tables) use for "none".
        if (result->mode.empty())
            result->mode = ModeName(UnitStatus{});
        else if (JsonMode(result->mode).empty())
            return false;
        // A null application version becomes the same "none" text that JsonVersion maps to null
        // when encoding, so the value survives a round trip; a null bootloader version stays
        // empty.
        if (result->applicationVersion.empty())
            result->applicationVersion = ToUtf8(ApplicationVersionText(0));
        // Present when the unit's identity was read (queries).
        json_t* model = json_object_get(unit, "model");
        json_t* thisModel = json_object_get(unit, "this_model");
        // model and this_model come as a pair: if either is present, model must be a string and
        // this_model a boolean, as EncodeResult writes both only when identityRead is set.
        if (model != nullptr || thisModel != nullptr) {
            if (!GetString(unit, "model", &result->model) || !json_is_boolean(thisModel))
                return false;
            result->identityRead = true;
            result->thisModel = json_is_true(thisModel);
        }
    } else if (unit != nullptr && !json_is_null(unit)) {
        return false;
    }
    return true;
}

}  // namespace

// Each call counts one given unit and exactly one of updated, skipped or failed, so given equals
// their sum. Any code other than success or skipped, interrupted included, counts as failed.
void SummaryCounts::add(int exitCode) {
    ++given;
    if (exitCode == kExitSuccess)
        ++updated;
    else if (exitCode == kExitSkipped)
        ++skipped;
    else
        ++failed;
}

// The high 16 bits print as major and the low 16 as minor, so 0x00010002 gives "1.2". Otherwise
// the "none" text gives empty, a leading V or v is dropped ("V2.0.1" gives "2.0.1"), and any other
// text, empty included, passes through unchanged.
std::string JsonVersion(const std::string& text) {
    std::uint32_t version = 0;
    if (ParseReleaseVersion(text, &version))
        return std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF);
    if (text == ToUtf8(ApplicationVersionText(0))) return {};
    // A release may name its versions otherwise ("V2.0.1"): kept, without the letter.
    if (!text.empty() && (text.front() == 'V' || text.front() == 'v')) return text.substr(1);
    return text;
}

// Any text other than the two known modes becomes empty, and so null on the wire.
std::string JsonMode(const std::string& mode) {
    return mode == "bootloader" || mode == "application" ? mode : std::string();
}

// json_string yields null for text that is not UTF-8, and json_object_set_new then leaves the
// member out; IsValidUtf8 tests a name by the same route.
std::string EncodeProgress(const std::string& device, const ProgressState& progress) {
    Json object = EventObject("progress");
    json_object_set_new(object.get(), "device", json_string(device.c_str()));
    json_object_set_new(object.get(), "step", json_string(progress.step.c_str()));
    json_object_set_new(object.get(), "done", json_integer(progress.done));
    json_object_set_new(object.get(), "total", json_integer(progress.total));
    return Dump(object);
}

// outcome is derived from exit_code through OutcomeName, so the two cannot disagree. unit is
// present in every result, as an object or null, and its mode and versions pass through JsonMode
// and JsonVersion: "V1.2" goes out as "1.2", and "none" texts go out as null.
std::string EncodeResult(const DeviceResult& result) {
    Json object = EventObject("result");
    json_object_set_new(object.get(), "device", json_string(result.device.c_str()));
    json_object_set_new(object.get(), "outcome",
                        json_string(std::string(OutcomeName(result.exitCode)).c_str()));
    json_object_set_new(object.get(), "exit_code", json_integer(result.exitCode));
    json_object_set_new(object.get(), "message", json_string(result.message.c_str()));
    json_object_set_new(object.get(), "records_sent", json_integer(result.recordsSent));
    json_object_set_new(object.get(), "failed_step", TextOrNull(result.failedStep));
    json_object_set_new(object.get(), "cause", TextOrNull(result.cause));
    json_object_set_new(object.get(), "seconds", json_real(result.seconds));
    if (result.haveUnit) {
        // A raw pointer until json_object_set_new below hands it to the result object, which then
        // owns it.
        json_t* unit = json_object();
        json_object_set_new(unit, "mode", TextOrNull(JsonMode(result.mode)));
        json_object_set_new(unit, "bootloader_version",
                            TextOrNull(JsonVersion(result.bootloaderVersion)));
        json_object_set_new(unit, "application_version",
                            TextOrNull(JsonVersion(result.applicationVersion)));
        if (result.identityRead) {
            json_object_set_new(unit, "model", json_string(result.model.c_str()));
            json_object_set_new(unit, "this_model", json_boolean(result.thisModel));
        }
        json_object_set_new(object.get(), "unit", unit);
    } else {
        json_object_set_new(object.get(), "unit", json_null());
    }
    return Dump(object);
}

// The four counts follow dry_run in the fixed order given, updated, skipped, failed; each size_t
// is cast to json_int_t, the signed integer type jansson stores.
std::string EncodeSummary(int exitCode, const SummaryCounts& counts, bool dryRun) {
    Json object = EventObject("summary");
    json_object_set_new(object.get(), "outcome",
                        json_string(std::string(OutcomeName(exitCode)).c_str()));
    json_object_set_new(object.get(), "exit_code", json_integer(exitCode));
    json_object_set_new(object.get(), "dry_run", json_boolean(dryRun));
    for (const auto& [name, count] : {std::pair{"given", counts.given},
                                      {"updated", counts.updated},
                                      {"skipped", counts.skipped},
                                      {"failed", counts.failed}})
        json_object_set_new(object.get(), name, json_integer(static_cast<json_int_t>(count)));
    return Dump(object);
}

// json_stringn returns null for text that is not valid UTF-8, so the test is whether a JSON string
// can be made from the text; the temporary is released at once.
bool IsValidUtf8(const std::string& text) {
    Json value(json_stringn(text.data(), text.size()));
    return value != nullptr;
}

// The kind is set only after every needed member has been read, so an early return leaves Invalid,
// possibly with device or progress partly filled. Duplicate keys, text after the value or a
// non-object refuse the line. An object with any other event name becomes Other without further
// checks.
DecodedEvent DecodeEvent(const std::string& line) {
    DecodedEvent event;
    json_error_t error;
    Json root(json_loadb(line.data(), line.size(), JSON_REJECT_DUPLICATES, &error));
    if (!json_is_object(root.get())) return event;
    std::string kind;
    if (!GetString(root.get(), "event", &kind)) return event;
    if (kind == "progress") {
        if (!GetString(root.get(), "device", &event.device) ||
            !GetString(root.get(), "step", &event.progress.step) ||
            !GetInt32(root.get(), "done", &event.progress.done) ||
            !GetInt32(root.get(), "total", &event.progress.total))
            return event;
        event.kind = EventKind::Progress;
    } else if (kind == "result") {
        if (!GetString(root.get(), "device", &event.device) ||
            !DecodeResult(root.get(), &event.result))
            return event;
        // The result carries its own copy of the device name, since EncodeResult reads it from
        // there.
        event.result.device = event.device;
        event.kind = EventKind::Result;
    } else {
        event.kind = EventKind::Other;
    }
    return event;
}
