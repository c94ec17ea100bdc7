#pragma once

// What the screenshot programs share: "PROGRAM DIR" renders offscreen into DIR, one PNG file a
// picture, and says which files it wrote.
#include <QApplication>
#include <QDir>
#include <QWidget>
#include <cstdio>
#include <functional>

#include "package/build_package.h"

// Shows `widget`, saves it as DIR/NAME.png and hides it again; false when the file was not
// written.
inline bool SaveScreenshot(QWidget& widget, const QDir& dir, const char* name) {
    widget.show();
    QApplication::processEvents();
    const QString path = dir.filePath(QString(name) + ".png");
    const bool saved = widget.grab().save(path, "PNG");
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
    widget.hide();
    return saved;
}

// The program's main: checks its one argument, makes the folder, starts an offscreen
// application with the release loaded, and runs `render`. 0 when every picture was written.
inline int RunScreenshotProgram(int argc, char** argv,
                                const std::function<bool(const QDir&)>& render) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.mkpath(".")) return 1;
    LoadBuildPackage();
    return render(dir) ? 0 : 1;
}
