/*
 * Turns a HistoryEntry into one compact JSON line with jansson and reads such a line back,
 * checking each member's type. On the way out, SetText runs every text through Utf8Only. The four
 * required texts are always written, empty optional texts are left out, and the numbers are always
 * written. On the way in, GetText treats an absent or null member as not given. The entry is
 * filled only when every check passes. The two time helpers produce and re-show the UTC stamp that
 * the time member holds.
 */
#include "history/history_entry.h"

#include <jansson.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

// Deleter for the Json handle, so that the object's reference is dropped with json_decref on every
// return path.
struct JsonFree {
    void operator()(json_t* j) const { json_decref(j); }
};
using Json = std::unique_ptr<json_t, JsonFree>;

// Valid UTF-8 without NUL (which a reader of the line would refuse), those bytes escaped; other
// control characters are kept, JSON escapes them itself.
std::string Utf8Only(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8SequenceLength(text, i);
        // A byte that starts no sequence (length 0), or a NUL, is escaped on its own and the scan
        // resumes at the next byte, so one bad byte costs one escape and the text after it is
        // kept.
        if (n == 0 || text[i] == '\0') {
            AppendHexEscape(static_cast<unsigned char>(text[i]), &out);
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

// `required`: written even when empty, so that every line written can be read back.
void SetText(json_t* object, const char* key, const std::string& value, bool required = false) {
    // An empty optional text is left out; GetText reads an absent member as not given, so the
    // field comes back empty all the same.
    if (value.empty() && !required) return;
    const std::string clean = Utf8Only(value);
    // The length is passed explicitly; json_object_set_new takes over the new string's reference.
    json_object_set_new(object, key, json_stringn(clean.data(), clean.size()));
}

// For an absent or null member this returns true when the member is optional and false when it is
// required, and `out` keeps its value; a member of any other non-string type is refused.
bool GetText(json_t* object, const char* key, std::string* out, bool required) {
    json_t* value = json_object_get(object, key);
    // `history --json` writes null for what is not known: read as not given.
    if (!value || json_is_null(value)) return !required;
    if (!json_is_string(value)) return false;
    out->assign(json_string_value(value), json_string_length(value));
    return true;
}

}  // namespace

std::string EncodeHistoryEntry(const HistoryEntry& e) {
    // JSON_PRESERVE_ORDER below writes the members in the order they are set here.
    Json object(json_object());
    SetText(object.get(), "time", e.time, true);
    SetText(object.get(), "device", e.device, true);
    SetText(object.get(), "operation", e.operation, true);
    SetText(object.get(), "before_mode", e.beforeMode);
    SetText(object.get(), "before_application_version", e.beforeApplication);
    SetText(object.get(), "after_mode", e.afterMode);
    SetText(object.get(), "after_application_version", e.afterApplication);
    SetText(object.get(), "after_bootloader_version", e.afterBootloader);
    SetText(object.get(), "release", e.release);
    // Written only when true; the decoder leaves factoryDefaults false when the member is absent.
    if (e.factoryDefaults) json_object_set_new(object.get(), "factory_defaults", json_true());
    SetText(object.get(), "domain", e.domain);
    SetText(object.get(), "outcome", e.outcome, true);
    SetText(object.get(), "cause", e.cause);
    // The three numbers are written even when zero, unlike the optional texts.
    json_object_set_new(object.get(), "records_sent", json_integer(e.recordsSent));
    json_object_set_new(object.get(), "seconds", json_real(e.seconds));
    json_object_set_new(object.get(), "exit_code", json_integer(e.exitCode));
    SetText(object.get(), "host", e.host);
    SetText(object.get(), "program", e.program);
    // JSON_REAL_PRECISION(6) gives six significant digits, so 12.3456789 seconds is written as
    // 12.3457.
    char* text =
        json_dumps(object.get(), JSON_COMPACT | JSON_PRESERVE_ORDER | JSON_REAL_PRECISION(6));
    // When json_dumps fails and returns null, the result is an empty string.
    std::string line = text ? text : "";
    std::free(text);
    return line;
}

bool DecodeHistoryEntry(std::string_view line, HistoryEntry* entry) {
    json_error_t error;
    // A line that names a member twice is refused, rather than letting one of the copies win.
    Json object(json_loadb(line.data(), line.size(), JSON_REJECT_DUPLICATES, &error));
    // Well-formed JSON that is not an object, such as an array or a bare number, is refused too.
    if (!object || !json_is_object(object.get())) return false;
    // The entry is decoded into a local copy, so *entry is left unchanged whenever any check below
    // fails.
    HistoryEntry e;
    json_t* o = object.get();
    if (!GetText(o, "time", &e.time, true) || !GetText(o, "device", &e.device, true) ||
        !GetText(o, "operation", &e.operation, true) || !GetText(o, "outcome", &e.outcome, true) ||
        !GetText(o, "before_mode", &e.beforeMode, false) ||
        !GetText(o, "before_application_version", &e.beforeApplication, false) ||
        !GetText(o, "after_mode", &e.afterMode, false) ||
        !GetText(o, "after_application_version", &e.afterApplication, false) ||
        !GetText(o, "after_bootloader_version", &e.afterBootloader, false) ||
        !GetText(o, "release", &e.release, false) || !GetText(o, "host", &e.host, false) ||
        !GetText(o, "program", &e.program, false) || !GetText(o, "domain", &e.domain, false) ||
        !GetText(o, "cause", &e.cause, false))
        return false;
    // Absent boolean and numeric members keep the HistoryEntry defaults.
    if (json_t* v = json_object_get(o, "factory_defaults")) {
        if (!json_is_boolean(v)) return false;
        e.factoryDefaults = json_is_true(v);
    }
    if (json_t* v = json_object_get(o, "records_sent")) {
        if (!json_is_integer(v)) return false;
        e.recordsSent = json_integer_value(v);
    }
    if (json_t* v = json_object_get(o, "seconds")) {
        // json_is_number also accepts integers, so "seconds": 3 reads as 3.0.
        if (!json_is_number(v)) return false;
        e.seconds = json_number_value(v);
    }
    if (json_t* v = json_object_get(o, "exit_code")) {
        // Only 0 to 255, the range of a process exit status, is accepted: 256 or -1 makes the
        // whole line refused.
        if (!json_is_integer(v) || json_integer_value(v) < 0 || json_integer_value(v) > 255)
            return false;
        e.exitCode = static_cast<int>(json_integer_value(v));
    }
    *entry = e;
    return true;
}

// The current time in UTC with a trailing 'Z', which is the exact form that HistoryLocalTime
// parses.
std::string HistoryTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string HistoryLocalTime(const std::string& utc) {
    std::tm parts{};
    char zone = 0;
    int used = 0;
    // %n records how many characters were consumed but does not count toward the 7 conversions;
    // requiring it to equal the length rejects trailing text, so a stamp ending "Zx" stops one
    // character short and is returned unchanged.
    if (std::sscanf(utc.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &parts.tm_year, &parts.tm_mon,
                    &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &zone,
                    &used) != 7 ||
        zone != 'Z' || static_cast<std::size_t>(used) != utc.size())
        return utc;
    // struct tm counts years from 1900 and months from 0.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // timegm reads the fields as UTC, where mktime would read them as local time.
    const std::time_t when = timegm(&parts);
    std::tm local{};
    // If the conversion fails, the stored text is shown as it is.
    if (when == static_cast<std::time_t>(-1) || localtime_r(&when, &local) == nullptr) return utc;
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}
