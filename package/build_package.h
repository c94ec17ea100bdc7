#pragma once

#include "package/hex_manager.h"
#include "package/properties_container.h"

// The release of this build, loaded once at start-up and read-only afterwards.
extern PropertiesContainer UnitProperties;     // PROPERTIES/UNIT
extern PropertiesContainer UpdaterProperties;  // PROPERTIES/UPDATER
extern CHexManager ApplicationImage;           // HEX/APPLICATION

// Loads both properties resources (results ignored: a missing one leaves its table empty)
// and, when the executable holds it, the image. Returns whether HEX/APPLICATION is present.
bool LoadBuildPackage();
