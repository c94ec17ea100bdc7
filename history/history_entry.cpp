#include "history/history_entry.h"

#include <jansson.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

struct JsonFree {
    void operator()(json_t* j) const { json_decref(j); }
};
using Json = std::unique_ptr<json_t, JsonFree>;

// Length of the UTF-8 sequence at `text[i]`, or 0 when none starts there.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF)
        length = 2, code = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF)
        length = 3, code = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4)
        length = 4, code = b & 0x07;
    else
        return 0;
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        code = code << 6 | (c & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

void Escape(unsigned char byte, std::string* out) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
    *out += hex;
}

// Valid UTF-8 without NUL (which a reader of the line would refuse), those bytes escaped; other
// control characters are kept, JSON escapes them itself.
std::string Utf8Only(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8Length(text, i);
        if (n == 0 || text[i] == '\0') {
            Escape(static_cast<unsigned char>(text[i]), &out);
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
    if (value.empty() && !required) return;
    const std::string clean = Utf8Only(value);
    json_object_set_new(object, key, json_stringn(clean.data(), clean.size()));
}

bool GetText(json_t* object, const char* key, std::string* out, bool required) {
    json_t* value = json_object_get(object, key);
    if (!value) return !required;
    if (!json_is_string(value)) return false;
    out->assign(json_string_value(value), json_string_length(value));
    return true;
}

}  // namespace

std::string EncodeHistoryEntry(const HistoryEntry& e) {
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
    if (e.factoryDefaults) json_object_set_new(object.get(), "factory_defaults", json_true());
    SetText(object.get(), "domain", e.domain);
    SetText(object.get(), "outcome", e.outcome, true);
    json_object_set_new(object.get(), "records_sent", json_integer(e.recordsSent));
    json_object_set_new(object.get(), "seconds", json_real(e.seconds));
    json_object_set_new(object.get(), "exit_code", json_integer(e.exitCode));
    SetText(object.get(), "host", e.host);
    SetText(object.get(), "program", e.program);
    char* text =
        json_dumps(object.get(), JSON_COMPACT | JSON_PRESERVE_ORDER | JSON_REAL_PRECISION(6));
    std::string line = text ? text : "";
    std::free(text);
    return line;
}

bool DecodeHistoryEntry(std::string_view line, HistoryEntry* entry) {
    json_error_t error;
    Json object(json_loadb(line.data(), line.size(), JSON_REJECT_DUPLICATES, &error));
    if (!object || !json_is_object(object.get())) return false;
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
        !GetText(o, "program", &e.program, false) || !GetText(o, "domain", &e.domain, false))
        return false;
    if (json_t* v = json_object_get(o, "factory_defaults")) {
        if (!json_is_boolean(v)) return false;
        e.factoryDefaults = json_is_true(v);
    }
    if (json_t* v = json_object_get(o, "records_sent")) {
        if (!json_is_integer(v)) return false;
        e.recordsSent = json_integer_value(v);
    }
    if (json_t* v = json_object_get(o, "seconds")) {
        if (!json_is_number(v)) return false;
        e.seconds = json_number_value(v);
    }
    if (json_t* v = json_object_get(o, "exit_code")) {
        if (!json_is_integer(v) || json_integer_value(v) < 0 || json_integer_value(v) > 255)
            return false;
        e.exitCode = static_cast<int>(json_integer_value(v));
    }
    *entry = e;
    return true;
}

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
    if (std::sscanf(utc.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &parts.tm_year, &parts.tm_mon,
                    &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &zone,
                    &used) != 7 ||
        zone != 'Z' || static_cast<std::size_t>(used) != utc.size())
        return utc;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    const std::time_t when = timegm(&parts);
    std::tm local{};
    if (when == static_cast<std::time_t>(-1) || localtime_r(&when, &local) == nullptr) return utc;
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string PrintableText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8Length(text, i);
        const auto b = static_cast<unsigned char>(text[i]);
        if (n == 0 || b < 0x20 || b == 0x7F || b == '\\') {
            Escape(b, &out);
            ++i;
            continue;
        }
        // C1 controls, U+0080 to U+009F: C2 80 to C2 9F.
        if (n == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            Escape(b, &out);
            Escape(static_cast<unsigned char>(text[i + 1]), &out);
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}
