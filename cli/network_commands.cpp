/*
 * Runs the networks and select-network commands: it starts the Dante side inside this process,
 * lets it fill a network list model, and then prints or changes that list. ParseArgs reads the
 * words and the port first. NetworkSession then registers the manager client for that port,
 * installs hooks that post list changes into a queue and starts Dante; its destructor undoes these
 * steps. Posted changes reach the model only when waitFor or drain applies the queue, so the model
 * is read only after one of them. OpenSession waits for the list and its selection before either
 * command uses them.
 */
#include "network_commands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command_words.h"
#include "cli/exit_codes.h"
#include "common/printable_text.h"
#include "common/text_conversion.h"
#include "dante/manager/network_selection.h"

namespace {

// OpenSession waits this long for the list and then this long again for its selection, so opening
// can take up to four seconds.
constexpr std::chrono::milliseconds kListWait{2000};
// How long select-network waits for the manager to settle the request it sent.
constexpr std::chrono::milliseconds kAnswerWait{3000};

// port stays kDefaultManagerPort unless --manager-port is given; hasName records whether a
// non-empty NAME was given.
struct NetworkArgs {
    std::uint16_t port = kDefaultManagerPort;
    std::string name;
    bool hasName = false;
};

// networks [--manager-port P], select-network NAME [--manager-port P]. -1 to go on, otherwise
// the exit code: 0 with the help printed, 2 with the reason the words are refused.
int ParseArgs(int argc, char** argv, bool wantName, NetworkArgs* args, std::ostream& out,
              std::ostream& err) {
    const char* command = wantName ? "select-network" : "networks";
    const char* usage = wantName ? "Usage: reflasher-cli select-network NAME [--manager-port P]\n"
                                 : "Usage: reflasher-cli networks [--manager-port P]\n";
    CLI::App app;
    std::string port;
    // If --manager-port is repeated, the last value is kept; it is read as text so the checks
    // below can refuse it with their own message.
    app.add_option("--manager-port", port)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    if (wantName) app.add_option("NAME", args->name);
    std::string error;
    // ReadCommandWords sees only the words after the command name, from argv + 2 onward.
    switch (
        ReadCommandWords(app, command, std::vector<std::string>(argv + 2, argv + argc), &error)) {
        case CommandWords::Help:
            out << usage
                << (wantName ? "\nMakes the ConMon manager use the network NAME (None: none).\n"
                             : "\nLists the networks the ConMon manager offers.\n")
                << "\nOptions:\n"
                   "    --manager-port P       the manager service's UDP port (default 8850)\n"
                   "    -h, --help             this help\n";
            return kExitSuccess;
        case CommandWords::Refused:
            err << "reflasher-cli: " << PrintableText(error) << " (see reflasher-cli " << command
                << " --help)\n";
            return kExitUsage;
        case CommandWords::Read:
            break;
    }
    // The whole text must be consumed, nonzero, at most 65535 and not begin with a minus: "8850"
    // passes, while "0", "70000", "-1" and "88a" are refused.
    if (!port.empty()) {
        char* end = nullptr;
        const unsigned long number = std::strtoul(port.c_str(), &end, 10);
        if (*end != '\0' || number == 0 || number > 0xFFFF || port[0] == '-') {
            err << "reflasher-cli: bad manager port '" << port << "'\n";
            return kExitUsage;
        }
        args->port = static_cast<std::uint16_t>(number);
    }
    // An empty NAME counts as absent, so select-network "" is a usage error.
    args->hasName = !args->name.empty();
    if (wantName && !args->hasName) {
        err << "reflasher-cli: select-network needs a NAME (see reflasher-cli select-network "
               "--help)\n";
        return kExitUsage;
    }
    return -1;
}

// The Dante side as the desktop program runs it, with a plain queue as its window.
class NetworkSession {
  public:
    // The hooks point at queue_ before startDante runs, so list updates posted during start-up
    // land in the queue; the session counts as started only when startDante returns 1.
    explicit NetworkSession(std::uint16_t port) : port_(port) {
        RegisterManagerClient(port);
        InstallNetworkListHooks(&queue_);
        started_ = startDante() == 1;
    }
    // Dante is stopped before the hooks are cleared, so nothing posts into queue_ once the hooks
    // no longer point at it.
    ~NetworkSession() {
        stopDante();
        InstallNetworkListHooks(nullptr);
        dante_register_manager(nullptr);
    }

    // Reads the client state under the Dante lock; if the lock is not obtained within
    // kSelectNetworkLockWaitMs, the session reports not connected.
    bool connected() {
        DanteLockGuard lock(kSelectNetworkLockWaitMs);
        return started_ && lock.held() && cmm_client_get_state(client()) == kManagerConnected;
    }
    // Applies what the Dante side posted until `done` holds or `limit` has passed.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        // Each pass applies the queue and tests done, then sleeps until an update arrives or 100
        // ms pass. done is tested at least once, even with a zero limit, before the deadline
        // returns false.
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            queue_.drainInto(model_);
            if (done()) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            queue_.waitForUpdate(std::min(left, std::chrono::milliseconds(100)));
        }
    }
    void drain() { queue_.drainInto(model_); }
    // Also false when the lock is not held or no client exists.
    bool requestPending() {
        DanteLockGuard lock(kSelectNetworkLockWaitMs);
        return lock.held() && client() && client()->pending.active;
    }
    // Falls back to kSystemStatusUnknown when the lock or the manager state is unavailable.
    std::uint16_t managerStatus() {
        DanteLockGuard lock(kSelectNetworkLockWaitMs);
        const ManagerState* state = lock.held() ? cmm_client_get_manager_state(client()) : nullptr;
        return state ? state->status : static_cast<std::uint16_t>(kSystemStatusUnknown);
    }
    std::uint16_t port() const { return port_; }
    NetworkListModel& model() { return model_; }

  private:
    static ManagerClient* client() { return static_cast<ManagerClient*>(dante_manager_client()); }

    std::uint16_t port_;
    bool started_ = false;
    NetworkListQueue queue_;
    NetworkListModel model_;
};

// Empty text when the selection is below zero; otherwise the selected item's text.
std::u16string SelectedText(const NetworkListModel& model) {
    return model.selection() < 0 ? u""
                                 : model.items()[static_cast<std::size_t>(model.selection())].text;
}

// The selected entry is marked with "* " and the others are indented by two spaces; a MAC follows
// the name when the item has one.
void PrintList(const NetworkListModel& model, std::ostream& out) {
    for (std::size_t i = 0; i < model.items().size(); ++i) {
        const NetworkListItem& item = model.items()[i];
        out << (static_cast<int>(i) == model.selection() ? "* " : "  ")
            << PrintableText(ToUtf8(item.text));
        if (item.mac) out << "  " << FormatMac(*item.mac);
        out << "\n";
    }
}

// Succeeds only when the client is connected and the list gains an entry within kListWait; the
// selection wait may time out without failing the open, leaving no selection.
bool OpenSession(NetworkSession& session, std::ostream& err) {
    if (session.connected() &&
        session.waitFor([&] { return !session.model().items().empty(); }, kListWait)) {
        // The configuration follows the options; give it its moment.
        session.waitFor([&] { return session.model().selection() >= 0; }, kListWait);
        return true;
    }
    err << "reflasher-cli: the ConMon manager service on 127.0.0.1:" << session.port()
        << " does not answer\n";
    return false;
}

}  // namespace

int RunNetworksCommand(int argc, char** argv, std::ostream& out, std::ostream& err) {
    NetworkArgs args;
    // ParseArgs returns -1 to go on; any other value is the exit code and is returned at once.
    if (const int exit = ParseArgs(argc, argv, false, &args, out, err); exit >= 0) return exit;
    NetworkSession session(args.port);
    if (!OpenSession(session, err)) return 1;
    PrintList(session.model(), out);
    // A disabled model is noted after the list, which is still printed.
    if (!session.model().enabled()) out << "(the manager offers no interface)\n";
    return 0;
}

int RunSelectNetworkCommand(int argc, char** argv, std::ostream& out, std::ostream& err) {
    NetworkArgs args;
    if (const int exit = ParseArgs(argc, argv, true, &args, out, err); exit >= 0) return exit;
    NetworkSession session(args.port);
    if (!OpenSession(session, err)) return 1;
    NetworkListModel& model = session.model();
    // The name is compared as UTF-16 text, as the list stores it; a name the manager does not
    // offer exits 2, with the offered list on standard error.
    const std::u16string wanted = ToUtf16(args.name);
    const auto texts = model.texts();
    const auto it = std::find(texts.begin(), texts.end(), wanted);
    if (it == texts.end()) {
        err << "reflasher-cli: the manager offers no network '" << PrintableText(args.name)
            << "'; it offers:\n";
        PrintList(model, err);
        return 2;
    }
    // The position found in texts() becomes the model's selection, and selectedNetwork() then
    // gives the entry sent to the manager.
    model.setSelection(static_cast<int>(it - texts.begin()));
    if (selectNetwork(*model.selectedNetwork()) != 0) {
        err << "reflasher-cli: the Dante side is busy\n";
        return 1;
    }
    // The manager's answer moves the list to whatever it now uses.
    const bool answered = session.waitFor([&] { return !session.requestPending(); }, kAnswerWait);
    // One more drain after the wait applies anything posted with the last update before the
    // selection is read.
    session.drain();
    const std::u16string now = SelectedText(model);
    // A timeout is reported first, since the list may not yet show the manager's choice.
    if (!answered) {
        err << "reflasher-cli: the manager did not answer\n";
        return 1;
    }
    // The manager may answer by keeping another network; that gives exit 1 and names the network
    // it kept.
    if (now != wanted) {
        err << "reflasher-cli: the manager kept '" << PrintableText(ToUtf8(now)) << "'\n";
        return 1;
    }
    out << "network: " << PrintableText(ToUtf8(now));
    // "(changing)" marks a manager that has taken the choice but is still switching over.
    if (session.managerStatus() == kSystemStatusChanging) out << " (changing)";
    out << "\n";
    return 0;
}
