/*
 * Defines the release data and loads it: both properties tables, then the image only when its
 * resource exists.
 */
#include "package/build_package.h"

#include "package/resources.h"

PropertiesContainer UnitProperties;
PropertiesContainer UpdaterProperties;
CHexManager ApplicationImage;

bool LoadBuildPackage() {
    UpdaterProperties.LoadProperties("UPDATER");
    UnitProperties.LoadProperties("UNIT");
    const bool hasImage = HasResource("APPLICATION", "HEX");
    if (hasImage) ApplicationImage.LoadHex("APPLICATION");
    return hasImage;
}
