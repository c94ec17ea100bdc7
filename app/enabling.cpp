/*
 * Switches the main window's controls in named groups through ControlSurface, so a caller enables
 * or disables a whole group with one call. EnableUpdate also grays the Update menu item.
 * EnableGeneral combines the Discover, Connection, Options and Device groups with the version
 * field, three menu items and the More control.
 */
#include "app/enabling.h"

#include "app/control_ids.h"

void EnableDiscover(ControlSurface& surface, bool enable) {
    surface.enableControl(ctl::kDiscover, enable);
}

void EnableEnterBootload(ControlSurface& surface, bool enable) {
    surface.enableControl(ctl::kEnterBootload, enable);
}

void EnableExitBootload(ControlSurface& surface, bool enable) {
    surface.enableControl(ctl::kExitBootload, enable);
}

void EnableUpdate(ControlSurface& surface, bool enable) {
    surface.enableControl(ctl::kUpdate, enable);
    surface.enableMenuItem(ctl::kMenuUpdate, enable);
}

void EnableConnection(ControlSurface& surface, bool enable) {
    // With zero or one entry, the domain list stays disabled even when its group is enabled, while
    // its label and the Login button still follow `enable`.
    surface.enableControl(ctl::kDomain, enable && surface.itemCount(ctl::kDomain) > 1);
    surface.enableControl(ctl::kLogin, enable);
    surface.enableControl(ctl::kDomainLabel, enable);
    surface.enableControl(ctl::kNetworkLabel, enable);
    surface.enableControl(ctl::kNetwork, enable);
}

void EnableDevice(ControlSurface& surface, bool enable) {
    surface.enableControl(ctl::kDeviceLabel, enable);
    surface.enableControl(ctl::kDeviceName, enable);
}

void EnableOptions(ControlSurface& surface, bool enable) {
    surface.enableControl(ctl::kFactoryDefaults, enable);
    surface.enableControl(ctl::kUpdateFirmware, enable);
}

void EnableGeneral(ControlSurface& surface, bool enable) {
    EnableDiscover(surface, enable);
    EnableConnection(surface, enable);
    EnableOptions(surface, enable);
    EnableDevice(surface, enable);
    surface.enableControl(ctl::kAppVersionLabel, enable);
    surface.enableControl(ctl::kAppVersion, enable);
    surface.enableMenuItem(ctl::kMenuUnitPreparations, enable);
    surface.enableMenuItem(ctl::kMenuUpdateInstructions, enable);
    surface.enableMenuItem(ctl::kAbout, enable);
    surface.enableControl(ctl::kMore, enable);
}
