// reflasher-login-figures HTTPS_PORT [RUNS]: the time from the login dialog's Login button to
// the domain list shown in the main window's Dante Domain list, through the real widgets
// (offscreen), the program's hooks and the real domain handler, against a Domain Manager on
// 127.0.0.1 (reflasher-sim --ddm; user admin, password secret). See scripts/login-figures.sh.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/control_ids.h"
#include "app/login_ids.h"
#include "app/sequence_operations.h"
#include "bootloader/sequence/sequence_state.h"
#include "common/ignore_result.h"
#include "dante/runtime/dante_runtime.h"
#include "domains/login/ddm_connect.h"
#include "domains/login/domain_list_post.h"
#include "domains/plugin/domain_plugin.h"
#include "messages/window_message_ids.h"
#include "package/build_package.h"
#include "ui/login_dialog.h"
#include "ui/main_window.h"

namespace lc = login_ctl;

namespace {

// Answers every box with Ok and writes its text to stderr, so a run never stops on a dialog and
// its message still shows in the output.
class NoPrompts final : public Prompts {
  public:
    PromptAnswer ask(const Prompt& prompt) override {
        std::fprintf(stderr, "box: %s\n", QString::fromStdU16String(prompt.text).toUtf8().data());
        return PromptAnswer::Ok;
    }
};

// Turns the event loop until `done` holds; false after 30 s.
template <class Done>
bool Await(Done done) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 30000) return false;
        // Sleeps until an event arrives or 5 ms pass, so `done` is checked again at least every 5
        // ms without spinning.
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Sorts a copy and takes the upper middle for even counts: {3,1,4,2} sorts to {1,2,3,4}, and index
// 2 gives 3; an empty vector gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s HTTPS_PORT [RUNS]\n", argv[0]);
        return 2;
    }
    const QString host = QString("127.0.0.1:%1").arg(std::atoi(argv[1]));
    // Runs are at least one ("0" or "-3" give 1), so the vectors are never empty when the min and
    // max are taken at the end.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    LoadBuildPackage();
    InitSequenceFlags(true);

    NoPrompts prompts;
    SequenceOperations operations;
    MainWindow* shown = nullptr;
    MainWindowHooks hooks;
    AddDomainHooks(hooks, shown, prompts);
    MainWindow window(prompts, operations, std::move(hooks),
                      OptionFlags{&FactoryDefaultsFlag, &UpdateFirmwareFlag});
    // The hooks are handed over while `shown` is still null; it points to the window only from
    // here on.
    shown = &window;
    window.show();
    auto* list = window.findChild<QComboBox*>(QString::number(ctl::kDomain));
    domain_plugin_register();
    // Set before Dante starts, so domain lists reach the window's handle from the first login.
    dante_set_domain_hook(PostDomainListHook, DomainHookContext(window.handle()));
    if (startDante() != 1) return 1;

    std::vector<double> shownMs, closedMs;
    for (int i = 0; i < runs; ++i) {
        // Each run starts logged out, with "<unmanaged>" alone in the list.
        IgnoreResult(disconnect_domain_manager(), "the link may be down already");
        Windows().post(window.handle(), UM_DOMAINS_RESET);
        // The reset is posted, so the list is only back to "<unmanaged>" once the event loop has
        // handled it.
        if (!Await([&] { return list->count() == 1; })) return 1;

        LoginDialogSetup setup = ProgramLoginSetup(window.handle());
        setup.procedure.trace = [](void*, const char*) {};
        LoginDialog dialog(&window, prompts, setup);
        dialog.show();
        dialog.findChild<QRadioButton*>(QString::number(lc::kManual))->click();
        dialog.findChild<QLineEdit*>(QString::number(lc::kHost))->setText(host);
        dialog.findChild<QLineEdit*>(QString::number(lc::kUser))->setText("admin");
        dialog.findChild<QLineEdit*>(QString::number(lc::kPassword))->setText("secret");
        // Lets the typed fields settle before the clock starts, so only the login itself is timed.
        QApplication::processEvents();

        QElapsedTimer clock;
        clock.start();
        dialog.findChild<QPushButton*>(QString::number(lc::kLogin))->click();
        double closed = -1;
        const bool ok = Await([&] {
            // Notes the first moment the login stops running as the close time; the wait ends when
            // domains fill the list, or when the login ended without a logged-in result.
            if (closed < 0 && !dialog.logic().loginRunning()) closed = clock.nsecsElapsed() / 1e6;
            return list->count() > 1 || (closed >= 0 && dialog.result() != kLoginDialogLoggedIn);
        });
        const double listed = clock.nsecsElapsed() / 1e6;
        if (!ok || list->count() <= 1) {
            std::fprintf(stderr, "run %d: no domain list (dialog result %d)\n", i + 1,
                         dialog.result());
            stopDante();
            return 1;
        }
        // The list can appear before the login finishes; this waits for the end so the close time
        // is real, and if that wait times out the current time stands in.
        Await([&] { return closed >= 0 || !dialog.logic().loginRunning(); });
        if (closed < 0) closed = clock.nsecsElapsed() / 1e6;
        shownMs.push_back(listed);
        closedMs.push_back(closed);
        std::printf("run %2d: list shown %.1f ms, dialog closed %.1f ms\n", i + 1, listed, closed);
    }
    // Logs out, stops Dante, then clears the hook so no list is posted to the window after this
    // point.
    IgnoreResult(disconnect_domain_manager(), "the link may be down already");
    stopDante();
    dante_set_domain_hook(nullptr, nullptr);
    std::printf(
        "Login pressed to domain list shown: median %.1f ms, min %.1f ms, max %.1f ms (%d runs)\n",
        Median(shownMs), *std::min_element(shownMs.begin(), shownMs.end()),
        *std::max_element(shownMs.begin(), shownMs.end()), runs);
    std::printf("Login pressed to dialog closed:     median %.1f ms\n", Median(closedMs));
    return 0;
}
