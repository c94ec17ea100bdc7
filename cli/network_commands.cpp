#include "network_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "common/text_conversion.h"
#include "dante/manager/network_selection.h"

namespace {

constexpr std::chrono::milliseconds kListWait{2000};
constexpr std::chrono::milliseconds kAnswerWait{3000};

struct NetworkArgs {
    std::uint16_t port = kDefaultManagerPort;
    std::string name;
    bool hasName = false;
};

bool ParseArgs(int argc, char** argv, bool wantName, NetworkArgs* args, std::ostream& err) {
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--manager-port") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long port = std::strtoul(argv[++i], &end, 10);
            if (*end != '\0' || port == 0 || port > 0xFFFF) {
                err << "reflasher-cli: bad manager port '" << argv[i] << "'\n";
                return false;
            }
            args->port = static_cast<std::uint16_t>(port);
        } else if (wantName && !args->hasName && argv[i][0] != '-') {
            args->name = argv[i];
            args->hasName = true;
        } else {
            err << "reflasher-cli: unexpected argument '" << argv[i] << "'\n";
            return false;
        }
    }
    if (wantName && !args->hasName) {
        err << "usage: reflasher-cli select-network NAME [--manager-port P]\n";
        return false;
    }
    return true;
}

// The Dante side as the desktop program runs it, with a plain queue as its window.
class NetworkSession {
  public:
    explicit NetworkSession(std::uint16_t port) : port_(port) {
        RegisterManagerClient(port);
        InstallNetworkListHooks(&queue_);
        started_ = startDante() == 1;
    }
    ~NetworkSession() {
        stopDante();
        InstallNetworkListHooks(nullptr);
        dante_register_manager(nullptr);
    }

    bool connected() {
        DanteLockGuard lock(kSelectNetworkLockWaitMs);
        return started_ && lock.held() && cmm_client_get_state(client()) == kManagerConnected;
    }
    // Applies what the Dante side posted until `done` holds or `limit` has passed.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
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
    bool requestPending() {
        DanteLockGuard lock(kSelectNetworkLockWaitMs);
        return lock.held() && client() && client()->pending.active;
    }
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

std::u16string SelectedText(const NetworkListModel& model) {
    return model.selection() < 0 ? u""
                                 : model.items()[static_cast<std::size_t>(model.selection())].text;
}

void PrintList(const NetworkListModel& model, std::ostream& out) {
    for (std::size_t i = 0; i < model.items().size(); ++i) {
        const NetworkListItem& item = model.items()[i];
        out << (static_cast<int>(i) == model.selection() ? "* " : "  ") << ToUtf8(item.text);
        if (item.mac) out << "  " << FormatMac(*item.mac);
        out << "\n";
    }
}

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
    if (!ParseArgs(argc, argv, false, &args, err)) return 2;
    NetworkSession session(args.port);
    if (!OpenSession(session, err)) return 1;
    PrintList(session.model(), out);
    if (!session.model().enabled()) out << "(the manager offers no interface)\n";
    return 0;
}

int RunSelectNetworkCommand(int argc, char** argv, std::ostream& out, std::ostream& err) {
    NetworkArgs args;
    if (!ParseArgs(argc, argv, true, &args, err)) return 2;
    NetworkSession session(args.port);
    if (!OpenSession(session, err)) return 1;
    NetworkListModel& model = session.model();
    const std::u16string wanted = ToUtf16(args.name);
    const auto texts = model.texts();
    const auto it = std::find(texts.begin(), texts.end(), wanted);
    if (it == texts.end()) {
        err << "reflasher-cli: the manager offers no network '" << args.name << "'; it offers:\n";
        PrintList(model, err);
        return 2;
    }
    model.setSelection(static_cast<int>(it - texts.begin()));
    if (selectNetwork(*model.selectedNetwork()) != 0) {
        err << "reflasher-cli: the Dante side is busy\n";
        return 1;
    }
    // The manager's answer moves the list to whatever it now uses.
    const bool answered = session.waitFor([&] { return !session.requestPending(); }, kAnswerWait);
    session.drain();
    const std::u16string now = SelectedText(model);
    if (!answered) {
        err << "reflasher-cli: the manager did not answer\n";
        return 1;
    }
    if (now != wanted) {
        err << "reflasher-cli: the manager kept '" << ToUtf8(now) << "'\n";
        return 1;
    }
    out << "network: " << ToUtf8(now);
    if (session.managerStatus() == kSystemStatusChanging) out << " (changing)";
    out << "\n";
    return 0;
}
