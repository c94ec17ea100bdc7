#pragma once

// Control, menu and command ids of the main window and the information dialogs. The Qt widgets
// carry them as their objectName ("1004"), so tests and the decisions below name the same ids.
namespace ctl {
// Main window.
inline constexpr int kProductName = 1002;
inline constexpr int kBuildVersion = 1014;
inline constexpr int kMore = 1023;
inline constexpr int kNetworkLabel = 1076;
inline constexpr int kNetwork = 1077;
inline constexpr int kDomainLabel = 1060;
inline constexpr int kDomain = 1056;
inline constexpr int kLogin = 1061;
inline constexpr int kDeviceLabel = 1050;
inline constexpr int kDeviceName = 1000;
inline constexpr int kAppVersionLabel = 1049;
inline constexpr int kAppVersion = 1051;
inline constexpr int kDiscover = 1001;
inline constexpr int kEnterBootload = 1043;
inline constexpr int kExitBootload = 1039;
inline constexpr int kProgressText = 1011;
inline constexpr int kProgressBar = 1003;
// Beside the step: the unit, and the records, rate and time left while the image is sent.
inline constexpr int kProgressDetail = 1092;
inline constexpr int kUpdate = 1004;
inline constexpr int kUpdateGroup = 1078;
inline constexpr int kFactoryDefaults = 1079;
inline constexpr int kUpdateFirmware = 1080;

// Commands and menu items.
inline constexpr int kCancel = 2;
inline constexpr int kAbout = 104;
inline constexpr int kExit = 105;
inline constexpr int kMenuUpdate = 32771;
inline constexpr int kMenuUnitPreparations = 32772;
inline constexpr int kMenuUpdateInstructions = 32773;

// Information dialogs.
inline constexpr int kOk = 1;
inline constexpr int kAboutTitle = 1016;
inline constexpr int kHelpPrevious = 1017;
inline constexpr int kHelpNext = 1018;
inline constexpr int kHelpText = 1019;
inline constexpr int kNotesText = 1021;
}  // namespace ctl

// Item data of the "<unmanaged>" entry of the Dante Domain list.
inline constexpr unsigned kUnmanagedDomain = 0xFFFF;
