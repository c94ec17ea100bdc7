#include "ui/startup.h"

// The program takes nothing from its command line.
int main() {
    return RunDesktopProgram();
}
