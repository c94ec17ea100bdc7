#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/enabling.h"
#include "package/properties_container.h"

// The main window's widgets as its decisions see them. The Qt window implements it; the ids
// are those of control_ids.h.
class MainWindowView : public ControlSurface {
  public:
    virtual std::u16string controlText(int id) = 0;
    virtual void setControlText(int id, std::u16string_view text) = 0;
    virtual bool isChecked(int id) = 0;
    virtual void setChecked(int id, bool checked) = 0;

    virtual void setProgressRange(std::int32_t low, std::int32_t high) = 0;
    virtual std::int32_t progressPosition() = 0;
    virtual void setProgressPosition(std::int32_t position) = 0;

    // The wait cursor over the whole program while an operation runs.
    virtual void setBusyCursor(bool busy) = 0;

    // The Dante Domain list: entries with their domain numbers.
    virtual void clearDomains() = 0;
    // Adds an entry and returns its index.
    virtual int addDomain(std::u16string_view name, unsigned number) = 0;
    virtual void selectDomainEntry(int index) = 0;

    // The information dialogs, run modally.
    virtual void showAbout() = 0;
    virtual void showHelpPages(const PropertiesContainer& container, std::u16string baseKey) = 0;
    virtual void showVersionInformation() = 0;

    // Says on screen that the program closes once the running operation has finished.
    virtual void showClosingNotice() = 0;
    // Destroys the window once the messages already queued to it have been handled.
    virtual void destroySoon() = 0;
    // Runs `task` on the window's thread after `ms` milliseconds, unless the window is gone.
    virtual void runLater(std::uint32_t ms, std::function<void()> task) = 0;
};
