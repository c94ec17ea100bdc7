#pragma once

// The desktop program from start to end: start-up in its order, the message loop, and the
// shut-down in its fixed order. Returns the process's exit code.
int RunDesktopProgram();
