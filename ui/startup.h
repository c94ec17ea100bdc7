#pragma once

// The desktop program from start to end: start-up in its order, the message loop, and the
// shut-down in its fixed order. Returns the process's exit code.
int RunDesktopProgram();

#include <functional>

class MainWindow;
class QWidget;
class Prompts;

// Who wants to know how far the start-up got (figures, tests).
struct StartupObserver {
    // The splash is up (painted); the image is about to be loaded.
    std::function<void(QWidget& splash)> splashShown;
    // The main window has been shown and the splash closed.
    std::function<void(MainWindow&)> windowShown;
    // Everything has started; the message loop is about to run.
    std::function<void(MainWindow&)> running;
};

// The same within an existing QApplication; the start-up's refusal box (a build without an
// image) goes to `startupPrompts` when given.
int RunDesktop(Prompts* startupPrompts, const StartupObserver* observer = nullptr);
