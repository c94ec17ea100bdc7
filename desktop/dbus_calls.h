#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Method calls on the system D-Bus with a bounded wait, for the few services the desktop
// program asks (the host firewall). Nothing here ever starts a service: calls carry no
// auto-start, so a service that is installed but not running stays so.

struct DBusConnection;

// The outcome of one call: a reply, an error (name and message as the service gave them), or
// no answer within the wait.
struct [[nodiscard]] DBusCallResult {
    bool replied = false;
    std::string errorName;             // empty when the call got a reply
    std::string errorMessage;          // the error's text
    std::vector<std::string> strings;  // the reply's strings, object paths or dictionary keys
    std::optional<bool> boolean;       // the reply's first boolean, when it has one
    // For a reply a{sv}: each key with its value when the value is a string.
    std::vector<std::pair<std::string, std::string>> stringEntries;
};

struct DBusArg {
    enum class Kind { String, Int32 } kind = Kind::String;
    std::string text;
    std::int32_t number = 0;
    static DBusArg Str(std::string s) { return {Kind::String, std::move(s), 0}; }
    static DBusArg Int(std::int32_t n) { return {Kind::Int32, {}, n}; }
};

class SystemBus {
  public:
    // Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS where set); nothing when there is
    // none.
    static std::unique_ptr<SystemBus> Connect();
    ~SystemBus();
    SystemBus(const SystemBus&) = delete;
    SystemBus& operator=(const SystemBus&) = delete;

    // Whether a process owns `name` on the bus right now.
    std::optional<bool> hasOwner(const std::string& name, std::chrono::milliseconds wait);

    // One call; `interactive` lets the service ask the user for authorisation (through
    // polkit), which may take as long as the user does, so give such calls a longer wait.
    DBusCallResult call(const std::string& destination, const std::string& path,
                        const std::string& interface, const std::string& method,
                        const std::vector<DBusArg>& args, std::chrono::milliseconds wait,
                        bool interactive = false);

  private:
    explicit SystemBus(DBusConnection* connection) : connection_(connection) {}
    DBusConnection* connection_;
};
