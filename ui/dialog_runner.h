#pragma once

#include <QDialog>
#include <functional>

// How a window runs its modal dialogs. The program runs them with exec(); tests put in a
// runner that looks at the dialog, presses its buttons and returns.
using DialogRunner = std::function<int(QDialog&)>;

inline int RunModal(QDialog& dialog) {
    return dialog.exec();
}
