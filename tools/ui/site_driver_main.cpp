// reflasher-site-driver: the site window offscreen, driven as a person would: it plans, chooses
// every unit that can be chosen (--all) or keeps the plan's choice, runs N at a time, and
// prints the wall time of the plan and of the run with the summary. With --screenshots DIR it
// also saves the window before, during and after the run (site-before.png, site-during.png,
// site-after.png). Used by scripts/site-figures.sh and scripts/screenshots.sh.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSpinBox>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "package/build_package.h"
#include "ui/site_window.h"

namespace {

// Pumps the event loop until `done` holds, or returns false once more than `boundMs` has passed.
// The 20 ms timer makes WaitForMoreEvents wake at least that often, so `done` and the bound are
// checked even when nothing else happens. The bound is only checked after a wake, so it can be
// overshot by about one tick.
bool Wait(const std::function<bool()>& done, int boundMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer tick;
    tick.start(20);
    while (!done()) {
        if (elapsed.elapsed() > boundMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// With no screenshot folder this does nothing and reports success, so callers can call it
// unconditionally. Pending events are processed first so the grab shows the latest repaint. Unlike
// the screenshot programs, the window is neither shown nor hidden here.
bool Save(QWidget& window, const QString& dir, const char* name) {
    if (dir.isEmpty()) return true;
    QCoreApplication::processEvents();
    const QString path = QDir(dir).filePath(QString(name) + ".png");
    const bool saved = window.grab().save(path, "PNG");
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
    return saved;
}

int Usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s --cli PATH [--network NAME] [--conmon-port P] [--seconds N]\n"
                 "          [--parallel N] [--all] [--screenshots DIR]\n",
                 self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    SiteOptions options;
    int parallel = kSiteDefaultParallel;
    bool all = false;
    QString shots;
    // An unknown argument, or an option that needs a value but comes last, ends with the usage
    // text. atoi turns non-numeric text into 0.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool more = i + 1 < argc;
        if (arg == "--all")
            all = true;
        else if (arg == "--cli" && more)
            options.cli = argv[++i];
        else if (arg == "--network" && more)
            options.network = argv[++i];
        else if (arg == "--conmon-port" && more)
            options.conmonPort = std::atoi(argv[++i]);
        else if (arg == "--seconds" && more)
            options.browseSeconds = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (arg == "--parallel" && more)
            parallel = std::atoi(argv[++i]);
        else if (arg == "--screenshots" && more)
            shots = QString::fromLocal8Bit(argv[++i]);
        else
            return Usage(argv[0]);
    }
    // --cli is the only required option.
    if (options.cli.empty()) return Usage(argv[0]);
    // Set before the QApplication exists, because the platform is chosen when it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    LoadBuildPackage();
    // The folder is only made when screenshots are asked for; a failure ends with 1.
    if (!shots.isEmpty() && !QDir(shots).mkpath(".")) return 1;

    // Both callbacks answer true to every call.
    SiteWindow window(
        options, nullptr,
        {[](QWidget*, const QString&) { return true; }, [](QWidget*) { return true; }});
    // Parallelism is set through the same spin box a person would use.
    window.findChild<QSpinBox*>("siteParallel")->setValue(parallel);
    bool planned = false;
    bool finished = false;
    QObject::connect(&window, &SiteWindow::planFinished, [&] { planned = true; });
    QObject::connect(&window, &SiteWindow::runFinished, [&] { finished = true; });
    QElapsedTimer clock;
    // The clock starts just before show(), so the plan time includes showing the window.
    clock.start();
    window.show();
    // The plan gets up to 10 minutes (600000 ms).
    if (!Wait([&] { return planned; }, 600000)) return 1;
    const double planSeconds = static_cast<double>(clock.elapsed()) / 1000.0;
    if (window.run().size() == 0) {
        std::fprintf(stderr, "no plan: %s\n", qPrintable(window.planProblem()));
        return 1;
    }
    // Without --all, the plan's own choice of units stands.
    if (all)
        for (std::size_t i = 0; i < window.run().size(); ++i)
            window.choose(static_cast<int>(i), true);
    bool ok = Save(window, shots, "site-before");
    QElapsedTimer runClock;
    runClock.start();
    if (!window.startRun()) {
        std::fprintf(stderr, "nothing to update\n");
        return 1;
    }
    // Done once any row is more than a third through, e.g. 2100 of 6259 records (6300 > 6259), or
    // once the run has finished, so a short run still gets its picture. Wait's result is ignored,
    // so a timeout still saves.
    if (!shots.isEmpty()) {
        // Mid-run: once a unit is well into its image.
        Wait(
            [&] {
                for (std::size_t i = 0; i < window.run().size(); ++i)
                    if (window.run().row(i).progress.done * 3 >
                            window.run().row(i).progress.total &&
                        window.run().row(i).progress.total > 0)
                        return true;
                return finished;
            },
            600000);
        // Save comes first in the expression, so it runs even after an earlier failure.
        ok = Save(window, shots, "site-during") && ok;
    }
    // The run gets up to one hour (3600000 ms).
    if (!Wait([&] { return finished; }, 3600000)) return 1;
    const double runSeconds = static_cast<double>(runClock.elapsed()) / 1000.0;
    ok = Save(window, shots, "site-after") && ok;
    const SiteSummary s = window.run().summary();
    std::printf(
        "plan %.2f s, run %.2f s, total %.2f s, parallel %d: updated %zu, skipped %zu, "
        "failed %zu\n",
        planSeconds, runSeconds, static_cast<double>(clock.elapsed()) / 1000.0, parallel, s.updated,
        s.skipped, s.failed);
    // Exits with 0 only when every asked-for picture was written and no unit failed.
    return ok && s.failed == 0 ? 0 : 1;
}
