/*
 * Wraps blocking method calls on the system bus over a private libdbus connection. Connect
 * switches on libdbus thread support once per process, opens the connection and keeps the program
 * alive if the bus goes away. call checks every name and string argument first, builds the message
 * with auto-start off, appends string and int32 arguments, and blocks for the reply up to the
 * clamped wait. It then reads the reply's first argument into a DBusCallResult. hasOwner is one
 * such call to the bus daemon itself, and the SystemBus owns the connection until its destructor
 * closes and releases it.
 */
#include "desktop/dbus_calls.h"

#include <dbus/dbus.h>

#include <mutex>

namespace {

// Clamps the wait to 1 through 600000 ms so the cast to int cannot overflow: 0 or a negative wait
// becomes 1, 2500 stays 2500, and an hour becomes 600000.
int WaitMs(std::chrono::milliseconds wait) {
    // libdbus takes -1 as "its own default" (25 s); every wait here is explicit and positive.
    const auto ms = wait.count();
    if (ms < 1) return 1;
    if (ms > 600000) return 600000;
    return static_cast<int>(ms);
}

// Object paths are read the same way as strings, so both end up in the result's strings.
bool IsText(int type) {
    return type == DBUS_TYPE_STRING || type == DBUS_TYPE_OBJECT_PATH;
}

// Gives an empty string instead of null, so a std::string can always be built from the result.
const char* TextAt(DBusMessageIter* it) {
    const char* text = nullptr;
    dbus_message_iter_get_basic(it, &text);
    return text != nullptr ? text : "";
}

// Reads the reply's first argument into the result: text, a boolean, or the keys of a
// dictionary (with string values of a{sv} kept beside them). Anything else is left out.
void ReadFirstArgument(DBusMessage* reply, DBusCallResult& out) {
    DBusMessageIter it;
    // A reply with no arguments leaves the result as it was: strings empty and boolean unset.
    if (!dbus_message_iter_init(reply, &it)) return;
    const int type = dbus_message_iter_get_arg_type(&it);
    if (IsText(type)) {
        out.strings.emplace_back(TextAt(&it));
        return;
    }
    if (type == DBUS_TYPE_BOOLEAN) {
        dbus_bool_t value = FALSE;
        dbus_message_iter_get_basic(&it, &value);
        out.boolean = value != FALSE;
        return;
    }
    // Any other non-array first argument, such as an integer, is ignored.
    if (type != DBUS_TYPE_ARRAY) return;
    DBusMessageIter items;
    dbus_message_iter_recurse(&it, &items);
    // Each element is either text, kept directly, or a dict entry whose first field is a text key;
    // other element types are skipped.
    for (; dbus_message_iter_get_arg_type(&items) != DBUS_TYPE_INVALID;
         dbus_message_iter_next(&items)) {
        const int itemType = dbus_message_iter_get_arg_type(&items);
        if (IsText(itemType)) {
            out.strings.emplace_back(TextAt(&items));
            continue;
        }
        if (itemType != DBUS_TYPE_DICT_ENTRY) continue;
        DBusMessageIter entry;
        dbus_message_iter_recurse(&items, &entry);
        if (!IsText(dbus_message_iter_get_arg_type(&entry))) continue;
        // The key is copied because it goes into strings and may later be moved into
        // stringEntries.
        std::string key = TextAt(&entry);
        out.strings.push_back(key);
        // A dict entry with only a key, or with a non-variant value, still adds its key to
        // strings.
        if (!dbus_message_iter_next(&entry)) continue;
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT) continue;
        DBusMessageIter value;
        dbus_message_iter_recurse(&entry, &value);
        // Only variants holding text are kept: for an a{sv} of target=ACCEPT and priority=0,
        // strings gets both keys but stringEntries only the target pair.
        if (IsText(dbus_message_iter_get_arg_type(&value)))
            out.stringEntries.emplace_back(std::move(key), TextAt(&value));
    }
}

// Appends the arguments in order as STRING or INT32. The first append that fails stops the loop
// and returns false, which call reports as out of memory.
bool AppendArgs(DBusMessage* message, const std::vector<DBusArg>& args) {
    DBusMessageIter it;
    dbus_message_iter_init_append(message, &it);
    for (const DBusArg& arg : args) {
        if (arg.kind == DBusArg::Kind::String) {
            const char* text = arg.text.c_str();
            if (!dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &text)) return false;
        } else {
            const dbus_int32_t number = arg.number;
            if (!dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &number)) return false;
        }
    }
    return true;
}

}  // namespace

// Thread support is switched on under call_once, so it happens before the first connection and
// never twice.
std::unique_ptr<SystemBus> SystemBus::Connect() {
    static std::once_flag threads;
    std::call_once(threads, [] { dbus_threads_init_default(); });
    DBusError error;
    dbus_error_init(&error);
    // A private connection: closing it never disturbs another library's shared one.
    DBusConnection* connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    // The error's details are dropped; the caller only sees a null result when there is no bus.
    dbus_error_free(&error);
    if (connection == nullptr) return nullptr;
    // A bus that goes away must not end the program (libdbus's default for bus connections).
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    return std::unique_ptr<SystemBus>(new SystemBus(connection));
}

// A private connection is closed before its reference is dropped, in that order.
SystemBus::~SystemBus() {
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
}

// Gives nothing when the call fails, times out or the reply carries no boolean; otherwise it gives
// the bus daemon's own answer.
std::optional<bool> SystemBus::hasOwner(const std::string& name, std::chrono::milliseconds wait) {
    DBusCallResult result = call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                 "NameHasOwner", {DBusArg::Str(name)}, wait);
    if (!result.replied || !result.boolean) return std::nullopt;
    return *result.boolean;
}

DBusCallResult SystemBus::call(const std::string& destination, const std::string& path,
                               const std::string& interface, const std::string& method,
                               const std::vector<DBusArg>& args, std::chrono::milliseconds wait,
                               bool interactive) {
    DBusCallResult out;
    // Names and paths are checked here: libdbus ends the process on an invalid one.
    if (!dbus_validate_bus_name(destination.c_str(), nullptr) ||
        !dbus_validate_path(path.c_str(), nullptr) ||
        !dbus_validate_interface(interface.c_str(), nullptr) ||
        !dbus_validate_member(method.c_str(), nullptr)) {
        out.errorName = DBUS_ERROR_INVALID_ARGS;
        return out;
    }
    // String arguments must also be valid UTF-8; one bad argument fails the whole call before any
    // message is built.
    for (const DBusArg& arg : args) {
        if (arg.kind == DBusArg::Kind::String && !dbus_validate_utf8(arg.text.c_str(), nullptr)) {
            out.errorName = DBUS_ERROR_INVALID_ARGS;
            return out;
        }
    }
    DBusMessage* message = dbus_message_new_method_call(destination.c_str(), path.c_str(),
                                                        interface.c_str(), method.c_str());
    if (message == nullptr) {
        out.errorName = DBUS_ERROR_NO_MEMORY;
        return out;
    }
    // With auto-start off, a destination that has no owner answers with an error and is not
    // started.
    dbus_message_set_auto_start(message, FALSE);
    // The flag only permits a prompt; whether one appears is up to the service.
    dbus_message_set_allow_interactive_authorization(message, interactive ? TRUE : FALSE);
    if (!AppendArgs(message, args)) {
        dbus_message_unref(message);
        out.errorName = DBUS_ERROR_NO_MEMORY;
        return out;
    }
    DBusError error;
    dbus_error_init(&error);
    // Blocks this thread until a reply, an error reply or the end of the clamped wait; the request
    // is released right after in every case.
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(connection_, message, WaitMs(wait), &error);
    dbus_message_unref(message);
    if (reply == nullptr) {
        // A timeout also arrives here as an error, so errorName is set on this path; the fallback
        // covers an error that has no name.
        out.errorName = error.name != nullptr ? error.name : DBUS_ERROR_FAILED;
        out.errorMessage = error.message != nullptr ? error.message : "";
        dbus_error_free(&error);
        return out;
    }
    // replied is set before parsing, so a reply whose argument cannot be read still counts as
    // answered, with empty strings and no boolean.
    out.replied = true;
    ReadFirstArgument(reply, out);
    dbus_message_unref(reply);
    return out;
}
