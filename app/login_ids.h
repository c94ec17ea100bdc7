#pragma once

// Control ids of the Domain Manager login dialog; the Qt widgets carry them as object names.
namespace login_ctl {
inline constexpr int kDialog = 162;
inline constexpr int kMethodLabel = 1069;
inline constexpr int kAutoDiscovery = 1070;
inline constexpr int kDanteDirector = 1071;
inline constexpr int kManual = 1072;
inline constexpr int kHostLabel = 1073;
inline constexpr int kHost = 1074;
inline constexpr int kPort = 1075;
inline constexpr int kUserLabel = 1066;
inline constexpr int kUser = 1065;
inline constexpr int kPasswordLabel = 1068;
inline constexpr int kPassword = 1067;
inline constexpr int kLogin = 1;
inline constexpr int kCancel = 2;
inline constexpr int kLogout = 3;
}  // namespace login_ctl

// How the dialog ends.
enum LoginDialogResult : int {
    kLoginDialogLoggedIn = 1,
    kLoginDialogCancelled = 2,
    kLoginDialogLoggedOut = 3,
};
