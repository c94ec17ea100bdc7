#include "domains/plugin/domain_plugin.h"
#include "ui/startup.h"

// The program takes nothing from its command line.
int main() {
    domain_plugin_register();
    return RunDesktopProgram();
}
