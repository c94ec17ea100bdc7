#pragma once

// The desktop program from start to end: start-up in its order, the message loop, and the
// shut-down in its fixed order. Returns the process's exit code.
int RunDesktopProgram();

class Prompts;

// The same within an existing QApplication; the start-up's refusal box (a build without an
// image) goes to `startupPrompts` when given.
int RunDesktop(Prompts* startupPrompts);
