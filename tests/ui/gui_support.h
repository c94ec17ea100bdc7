#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/prompts.h"
#include "package/build_package.h"

// The one QApplication of a test program, offscreen, with the release loaded.
inline QApplication& TestApplication() {
    static int argc = 1;
    static char name[] = "reflasher-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* created = new QApplication(argc, argv);
        LoadBuildPackage();
        return created;
    }();
    // The window appends its operations to the user's history: a test program keeps its own,
    // removed when it ends.
    static QTemporaryDir state(QDir::tempPath() + "/reflasher-ui-state-XXXXXX");
    static const bool stateSet = qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    // So are the units' lock files: the test's operations never meet a real program's.
    static const bool runtimeSet = qputenv("XDG_RUNTIME_DIR", state.path().toLocal8Bit());
    (void)stateSet;
    (void)runtimeSet;
    return *app;
}

// Turns the event loop until `done` holds, sleeping between events; false after `boundMs`.
inline bool WaitUntil(const std::function<bool()>& done, int boundMs = 20000) {
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer tick;  // wakes the wait now and then to look at the bound
    tick.start(20);
    while (!done()) {
        if (elapsed.elapsed() > boundMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Message boxes answered from a script; every box asked is recorded. Without a scripted
// answer a box gets its first button (OK or Yes).
class ScriptedPrompts final : public Prompts {
  public:
    PromptAnswer ask(const Prompt& prompt) override {
        asked.push_back(prompt);
        if (onAsk) onAsk(prompt);
        if (answers.empty())
            return prompt.buttons == PromptButtons::YesNo ? PromptAnswer::Yes : PromptAnswer::Ok;
        PromptAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::deque<PromptAnswer> answers;
    std::vector<Prompt> asked;
    std::function<void(const Prompt&)> onAsk;
};

// Modal dialogs looked at instead of run: each one is recorded by its id (object name) and
// title, and handed to `inspect`, which may press its buttons.
struct RecordedDialogs {
    std::vector<std::pair<QString, QString>> opened;  // id, title
    std::function<int(QDialog&)> inspect;

    int run(QDialog& dialog) {
        opened.emplace_back(dialog.objectName(), dialog.windowTitle());
        return inspect ? inspect(dialog) : 1;
    }
};
