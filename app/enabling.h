#pragma once

// The main window's controls as the enabling groups see them.
class ControlSurface {
  public:
    virtual ~ControlSurface() = default;
    virtual void enableControl(int id, bool enable) = 0;
    // Menu items are grayed when disabled.
    virtual void enableMenuItem(int id, bool enable) = 0;
    // Number of entries of a list control.
    virtual int itemCount(int id) = 0;
};

// Each group is switched as a whole by one call.
void EnableDiscover(ControlSurface& surface, bool enable);
void EnableEnterBootload(ControlSurface& surface, bool enable);
void EnableExitBootload(ControlSurface& surface, bool enable);
void EnableUpdate(ControlSurface& surface, bool enable);
// The domain list is enabled only when it offers a choice (more than one entry).
void EnableConnection(ControlSurface& surface, bool enable);
void EnableDevice(ControlSurface& surface, bool enable);
void EnableOptions(ControlSurface& surface, bool enable);
// Discover, Connection, Options and Device, the version field, the Help menu and "More...";
// Enter, Exit and Update are left to the workers' reports.
void EnableGeneral(ControlSurface& surface, bool enable);
