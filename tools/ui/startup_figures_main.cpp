// reflasher-startup-figures: runs the desktop program's real start-up (offscreen unless a
// platform is set), prints the time from process start to the main window shown and the
// resident memory once the program has idled for two seconds, then ends it the normal way.
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "ui/main_window.h"
#include "ui/startup.h"

namespace {

// Milliseconds since the process started, from the kernel's record of its start.
double MsSinceProcessStart() {
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) fields >> field;  // field 22: start time in clock ticks
    double startSeconds = std::stod(field) / sysconf(_SC_CLK_TCK);
    std::ifstream uptimeFile("/proc/uptime");
    double uptime = 0;
    uptimeFile >> uptime;
    return (uptime - startSeconds) * 1000.0;
}

std::string ResidentMemory() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return line.substr(6);
    return "?";
}

}  // namespace

int main() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "reflasher";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    StartupObserver observer;
    observer.windowShown = [](MainWindow&) {
        double ms = MsSinceProcessStart();
        std::printf(
            "main window shown %.0f ms after process start (%.0f ms without the "
            "splash's 500 ms minimum)\n",
            ms, ms - 500);
    };
    observer.running = [](MainWindow&) {
        QTimer::singleShot(2000, [] {
            std::printf("resident memory after 2 s idle:%s\n", ResidentMemory().c_str());
            std::fflush(stdout);
            QApplication::exit(0);
        });
    };
    int code = RunDesktop(nullptr, &observer);
    std::printf("exit code %d\n", code);
    return code;
}
