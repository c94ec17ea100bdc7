#pragma once

#include <cstdint>
#include <string>

#include "domains/login/ddm_connect_request.h"

// What the login dialog remembers while the program runs, shown again each time it opens.
// Nothing is kept on disk. The dialog and the Domain Manager discovery (which writes host and
// port from its own thread) share one copy, so every read and write goes through the
// functions below.
enum class LoginMethod : int { AutoDiscovery = 0, DanteDirector = 1, Manual = 2 };

// The Domain Manager's HTTPS port that the login dialog and reflasher-cli offer when none is typed.
inline constexpr std::uint16_t kDefaultDdmLoginPort = 8443;
// Longest texts the settings hold (the fields read at most one character fewer).
inline constexpr std::size_t kLoginHostChars = 255;
inline constexpr std::size_t kLoginPortChars = 15;
inline constexpr std::size_t kLoginUserChars = 255;
inline constexpr std::size_t kLoginPasswordChars = 255;

struct LoginSettings {
    LoginMethod method = LoginMethod::AutoDiscovery;
    std::u16string host;
    std::u16string portText;
    std::uint16_t port = kDefaultDdmLoginPort;
    std::u16string userName;
    std::u16string password;
};

// A copy of the process-wide settings.
LoginSettings LoadLoginSettings();
void StoreLoginSettings(const LoginSettings& settings);
// What the discovery found: host and port, written straight into the settings, and the IPv4
// address (host order; 0: none) that multicast DNS gave for the host, kept beside them.
void StoreDiscoveredDomainManager(std::u16string_view host, std::uint16_t port,
                                  std::uint32_t address = 0);
// The request a login with these settings makes. A Domain Manager found by Auto Discovery is
// reached at the address multicast DNS gave for it (the system resolver need not know names
// in ".local"); a host typed by the user, the Director's host, or a found host the user then
// changed is resolved the ordinary way.
DdmConnectRequest LoginRequest(const LoginSettings& settings);
// Back to the initial values (tests; the program never forgets them while it runs).
void ResetLoginSettings();

// The port field's text read as a decimal number: 0 for an empty, malformed or too large text.
std::uint16_t ParseLoginPort(std::u16string_view text);
// "%u" of the port, or "" for 0.
std::u16string FormatLoginPort(std::uint16_t port);
