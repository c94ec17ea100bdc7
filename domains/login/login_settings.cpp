/*
 * Keeps one process-wide LoginSettings and the last discovered Domain Manager, both behind one
 * mutex. Loads hand out copies, and stores keep trimmed texts. Discovery writes host and port
 * through StoreDiscoveredDomainManager, while the dialog loads and stores whole settings.
 * LoginRequest passes the discovered address only when the settings still name that same host and
 * port.
 */
#include "domains/login/login_settings.h"

#include <mutex>

namespace {

std::mutex& SettingsMutex() {
    static std::mutex mutex;
    return mutex;
}

LoginSettings& Settings() {
    static LoginSettings settings;
    return settings;
}

// The last host the discovery found and where multicast DNS said it is.
struct Discovered {
    std::u16string host;
    std::uint16_t port = 0;
    std::uint32_t address = 0;
};

Discovered& LastDiscovered() {
    static Discovered discovered;
    return discovered;
}

// Keeps at most `chars` UTF-16 units; a shorter text comes back whole.
std::u16string Cut(std::u16string_view text, std::size_t chars) {
    return std::u16string(text.substr(0, chars));
}

}  // namespace

LoginSettings LoadLoginSettings() {
    std::lock_guard lock(SettingsMutex());
    return Settings();
}

// The texts are trimmed before the lock is taken, so the lock covers only the assignment.
void StoreLoginSettings(const LoginSettings& settings) {
    LoginSettings kept = settings;
    kept.host = Cut(settings.host, kLoginHostChars);
    kept.portText = Cut(settings.portText, kLoginPortChars);
    kept.userName = Cut(settings.userName, kLoginUserChars);
    kept.password = Cut(settings.password, kLoginPasswordChars);
    std::lock_guard lock(SettingsMutex());
    Settings() = std::move(kept);
}

void StoreDiscoveredDomainManager(std::u16string_view host, std::uint16_t port,
                                  std::uint32_t address) {
    std::lock_guard lock(SettingsMutex());
    Settings().host = Cut(host, kLoginHostChars);
    Settings().port = port;
    // LastDiscovered keeps the host already cut, so LoginRequest's comparison with settings
    // trimmed the same way can match.
    LastDiscovered() = Discovered{Settings().host, port, address};
}

DdmConnectRequest LoginRequest(const LoginSettings& settings) {
    std::uint32_t address = 0;
    {
        std::lock_guard lock(SettingsMutex());
        const Discovered& found = LastDiscovered();
        // For example, if discovery found "ddm.local" on 8443 and the settings are AutoDiscovery
        // with that host and 8443, the address is passed. If the user then changes the port to
        // 8444, the address stays 0 and the host is resolved by name.
        if (settings.method == LoginMethod::AutoDiscovery && !found.host.empty() &&
            settings.host == found.host && settings.port == found.port)
            address = found.address;
    }
    return MakeDdmConnectRequest(settings.host, settings.userName, settings.password, settings.port,
                                 address);
}

void ResetLoginSettings() {
    std::lock_guard lock(SettingsMutex());
    Settings() = LoginSettings{};
    LastDiscovered() = Discovered{};
}

// Each character must be a digit, and the running value is checked after each one. "65535" gives
// 65535, "65536" gives 0 at its last digit, and "12a" gives 0. Leading zeros are accepted: "0080"
// gives 80.
std::uint16_t ParseLoginPort(std::u16string_view text) {
    std::uint32_t value = 0;
    if (text.empty()) return 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return 0;
        value = value * 10 + static_cast<std::uint32_t>(c - u'0');
        if (value > 0xFFFF) return 0;
    }
    return static_cast<std::uint16_t>(value);
}

std::u16string FormatLoginPort(std::uint16_t port) {
    if (port == 0) return {};
    std::u16string text;
    // Digits come out least significant first, each inserted at the front: 8443 builds "3", "43",
    // "443", then "8443".
    for (std::uint32_t v = port; v != 0; v /= 10) text.insert(text.begin(), u'0' + v % 10);
    return text;
}
