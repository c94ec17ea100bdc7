#pragma once

#include <QIcon>
#include <QPixmap>
#include <string_view>

// Pictures embedded in the executable with the release (PNG): BITMAP/SPLASH, ICON/APPLICATION,
// ICON/TRAY1 to TRAY4. A missing or unreadable one gives a null picture.
QPixmap EmbeddedPixmap(std::string_view name, std::string_view type);
QIcon EmbeddedIcon(std::string_view name);
