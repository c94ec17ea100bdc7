/*
 * Connects the manager client to the Dante runtime and to the window's network list, in both
 * directions. kManagerOps adapts the cmm_client_* calls to the runtime's void*-based table, and
 * RegisterManagerClient stores the port before registering that table. onManagerEvent turns client
 * events into runtime hook calls; the hooks only build updates and post them to the window's
 * NetworkListSink. A user's choice goes the other way: selectNetwork takes DanteLock and sends a
 * configuration through SelectNetworkOn.
 */
#include "dante/manager/network_selection.h"

#include "common/ignore_result.h"
#include "dante/runtime/dante_runtime.h"

namespace {

// CreateClient reads this value, so RegisterManagerClient has to set it before the runtime creates
// the client.
std::uint16_t g_managerPort = kDefaultManagerPort;

void* CreateClient(DanteContext* context) {
    ManagerClient* client = cmm_client_new(context);
    // A null client is returned as is, without setting a port.
    if (client) cmm_client_set_port(client, g_managerPort);
    return client;
}

SdkError InitClient(void* client, const char* appName) {
    return cmm_client_init(static_cast<ManagerClient*>(client), appName);
}

void InstallCallback(void* client) {
    cmm_client_set_event_callback(static_cast<ManagerClient*>(client), onManagerEvent, nullptr);
}

SdkError Connect(void* client) {
    return cmm_client_connect(static_cast<ManagerClient*>(client));
}
SdkError Disconnect(void* client) {
    return cmm_client_disconnect(static_cast<ManagerClient*>(client));
}
int State(void* client) {
    return cmm_client_get_state(static_cast<ManagerClient*>(client));
}
void Destroy(void* client) {
    cmm_client_delete(static_cast<ManagerClient*>(client));
}

// Aggregate initialization is positional, so this order must match the fields of DanteManagerOps.
const DanteManagerOps kManagerOps = {CreateClient, InitClient, InstallCallback, Connect,
                                     Disconnect,   State,      Destroy};

}  // namespace

void RegisterManagerClient(std::uint16_t port) {
    // Port 0 falls back to the default.
    g_managerPort = port ? port : kDefaultManagerPort;
    dante_register_manager(&kManagerOps);
}

void InstallNetworkListHooks(NetworkListSink* sink) {
    dante_set_options_hook(sink ? FillNetworkList : nullptr, sink);
    dante_set_state_hook(sink ? SelectCurrentNetwork : nullptr, sink);
}

void onManagerEvent(ManagerClient* client, const ManagerEventInfo& info, void*) {
    const ManagerState* state = cmm_client_get_manager_state(client);
    const bool requestDone = info.flags & kManagerEventRequestDone;
    // The end of a request also calls the state hook, so a refused choice springs back.
    if (state && ((info.flags & kManagerEventManagerState) || requestDone))
        dante_call_state_hook(state);
    // Options that were cleared mean the connection ended: the window hears of that too.
    const ManagerOptions* options = cmm_client_get_options(client);
    if (info.flags & kManagerEventOptions) dante_call_options_hook(client, options);
}

// The second parameter is the client, which is not needed here.
void FillNetworkList(void* window, void*, const void* options) {
    if (!window) return;
    if (!options) {
        NetworkListUpdate lost;
        lost.kind = NetworkListUpdate::Kind::Lost;
        static_cast<NetworkListSink*>(window)->post(std::move(lost));
        return;
    }
    static_cast<NetworkListSink*>(window)->post(
        MakeFillUpdate(*static_cast<const ManagerOptions*>(options)));
}

void SelectCurrentNetwork(void* window, const void* state) {
    if (!window || !state) return;
    if (auto update = MakeSelectUpdate(*static_cast<const ManagerState*>(state))) {
        static_cast<NetworkListSink*>(window)->post(std::move(*update));
    }
}

SdkError SelectNetworkOn(ManagerClient* client, std::u16string_view name) {
    if (!client) return SdkError::INVALIDSTATE;
    ConfigRequest* config = cmm_client_config_record(client);
    config->interfaces = {};
    // "None" stands for no interface, even when the manager lists one without a name.
    const ManagerOptions* options = name.empty() ? nullptr : cmm_client_get_options(client);
    if (options) {
        for (std::size_t i = 0; i < options->count; ++i) {
            if (InterfaceName(options->interfaces[i]) == name) {
                AddInterface(config->interfaces, options->interfaces[i]);
                break;
            }
        }
    }
    // An empty entry is always appended, so the set is [match, empty] or just [empty]. Example:
    // "eth1" matching an option gives count 2, while "None" or an unknown name gives count 1.
    AddInterface(config->interfaces, InterfaceEntry{});
    config->flags = kConfigHasInterfaces;
    config->lock = false;
    return cmm_client_set_system_config(client, config);
}

int selectNetwork(std::u16string_view name) {
    // The guard waits at most the given time. When it fails, 5 is returned and nothing is sent.
    DanteLockGuard lock(kSelectNetworkLockWaitMs);
    if (!lock.held()) return 5;
    // The result is not shown: the list follows whatever the manager reports next.
    IgnoreResult(SelectNetworkOn(static_cast<ManagerClient*>(dante_manager_client()), name),
                 "the list follows what the manager reports next");
    return 0;
}

int OnNetworkSelectionChanged(const NetworkListModel& model) {
    const auto name = model.selectedNetwork();
    // With nothing selected, no request is made.
    if (!name) return -1;
    return selectNetwork(*name);
}
