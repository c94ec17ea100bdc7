#include "cli/device_result.h"

#include "app/result_texts.h"
#include "common/text_conversion.h"

void SetUnitStatus(DeviceResult* result, const UnitStatus& status) {
    result->haveUnit = true;
    result->mode = ModeName(status);
    result->bootloaderVersion =
        status.found && status.inBootloader ? BootloaderVersionText(status.bootloaderVersion) : "";
    result->applicationVersion =
        ToUtf8(ApplicationVersionText(status.found ? status.applicationVersion : 0));
}
