// reflasher-discover-figures SIM UNITS: how quickly the Discover dialog fills. Starts SIM
// (reflasher-sim) announcing UNITS units of the build's model, waits until avahi-daemon has
// taken every announcement, then presses the main window's "&Discover..." and notes when each
// unit appears in the dialog's list. Prints the time to the first unit, how many were listed
// within the browse's five seconds and when the last one came. Needs a running avahi-daemon
// on a network of its own (scripts/discover-figures.sh runs it in the harness).
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/inert_window_parts.h"
#include "bootloader/sequence/sequence_state.h"
#include "dante/runtime/dante_runtime.h"
#include "package/build_package.h"
#include "ui/discover_dialog.h"
#include "ui/main_window.h"

namespace {

// Starts the simulator and reads its output until `count` units are announced (at most 60 s).
pid_t StartSim(const char* path, int count) {
    std::vector<std::string> args = {path, "--quiet",    "--conmon-port", "0", "--manager-port",
                                     "0",  "--advertise"};
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "TKM1-%03d:bootloader", i + 1);
        args.push_back("--unit");
        args.push_back(name);
    }
    int out[2];
    if (pipe(out) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(path, argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    int announced = 0;
    QElapsedTimer waited;
    waited.start();
    while (announced < count && waited.elapsed() < 60000) {
        pollfd wait{out[0], POLLIN, 0};
        if (poll(&wait, 1, 1000) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        announced = 0;
        for (std::size_t at = text.find("reflasher-sim: announced "); at != std::string::npos;
             at = text.find("reflasher-sim: announced ", at + 1))
            ++announced;
    }
    close(out[0]);
    if (announced < count) {
        std::fprintf(stderr, "only %d of %d units were announced\n", announced, count);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s REFLASHER_SIM UNITS\n", argv[0]);
        return 2;
    }
    if (const char* reason = std::getenv("REFLASHER_HARNESS_SKIP")) {
        std::fprintf(stderr, "no private network for avahi-daemon: %s\n", reason);
        return 1;
    }
    const int count = std::atoi(argv[2]);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    LoadBuildPackage();
    InitSequenceFlags(true);
    const pid_t sim = StartSim(argv[1], count);
    if (sim < 0) return 1;
    if (startDante() != 1) return 1;

    NoPrompts prompts;
    NoOperations operations;
    std::vector<qint64> arrivals;
    QElapsedTimer clock;
    MainWindow window(prompts, operations, {},
                      OptionFlags{&FactoryDefaultsFlag, &UpdateFirmwareFlag}, [&](QDialog& dialog) {
                          auto* list = dialog.findChild<QListWidget*>("1012");
                          QObject::connect(list->model(), &QAbstractItemModel::rowsInserted,
                                           [&](const QModelIndex&, int first, int last) {
                                               for (int i = first; i <= last; ++i)
                                                   arrivals.push_back(clock.elapsed());
                                           });
                          // The browse ends after five seconds; a little more lets its last
                          // reports in.
                          QTimer::singleShot(6000, &dialog, [&dialog] { dialog.reject(); });
                          return dialog.exec();
                      });
    window.showNetworks({u"None", u"lo"}, 1, true);
    window.show();
    QApplication::processEvents();
    clock.start();
    window.findChild<QPushButton*>("1001")->click();

    int within = 0;
    for (qint64 at : arrivals)
        if (at <= 5000) ++within;
    std::printf("units announced: %d\n", count);
    if (arrivals.empty())
        std::printf("no unit was listed\n");
    else
        std::printf(
            "first unit listed: %lld ms after Discover\nlisted within 5 s: %d\nlast unit "
            "listed: %lld ms after Discover\n",
            static_cast<long long>(arrivals.front()), within,
            static_cast<long long>(arrivals.back()));
    stopDante();
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
    return arrivals.empty() ? 1 : 0;
}
