#pragma once

#include <cstdint>

#include "dante/manager/manager_log.h"
#include "dante/manager/manager_protocol.h"
#include "dante/manager/manager_records.h"
#include "dante/runtime/dante_runtime.h"

// ManagerClient: the program's connection to the local ConMon manager service, which owns the
// choice of network interface. Every call is made with DanteLock held; the client's work runs
// inside EventLoop passes.

enum ManagerClientState : int {
    kManagerDisconnected = 0,
    kManagerConnecting = 1,
    kManagerConnected = 2,
};

// What the event callback is told.
enum ManagerEventFlags : std::uint32_t {
    kManagerEventRequestDone = 1,      // the pending request ended (response, failure or loss)
    kManagerEventStateChanged = 2,     // the connection state changed
    kManagerEventProcessFlag = 4,      // this program's flag in the manager's process list changed
    kManagerEventOptions = 8,          // the options changed or were cleared
    kManagerEventManagerState = 0x10,  // the manager's state changed or was cleared
};

struct ManagerEventInfo {
    std::uint32_t flags = 0;
    SdkError result = SdkError::SUCCESS;
};

// While the service is not connected (it was not running when the program started, refused
// the connection, or went away), Connect is tried again this often, so that the network list
// comes when the service does.
inline constexpr std::int64_t kManagerReconnectIntervalUs = 1'000'000;

struct ManagerClient;
using ManagerEventCallback = void (*)(ManagerClient* client, const ManagerEventInfo& info,
                                      void* user);

struct ManagerClient {
    DanteRuntime* runtime = nullptr;
    EventLoop* loop = nullptr;
    int fd = -1;
    ProtocolClient protocol;
    std::uint16_t port = kDefaultManagerPort;

    struct Pending {
        bool active = false;
        std::uint16_t opcode = 0;
        std::uint16_t sequence = 0;
    } pending;

    int state = kManagerDisconnected;
    ManagerEventCallback callback = nullptr;
    void* callbackUser = nullptr;
    char appName[kAppNameChars] = {};
    std::uint32_t processId = 0;
    ManagerVersion version;
    ManagerOptions options;
    bool optionsValid = false;
    ManagerState managerState;
    bool stateValid = false;
    bool processFlag = false;
    ConfigRequest config;
    ManagerLogSink log;
    EventTimer* reconnectTimer = nullptr;
    // Set by cmm_client_disconnect: the program left the service and does not come back.
    bool leaving = false;
};

// Null without a context or runtime.
ManagerClient* cmm_client_new(DanteContext* context);
// The manager's port, 8850 unless set before cmm_client_init.
void cmm_client_set_port(ManagerClient* client, std::uint16_t port);
// Log lines go to standard error unless a sink is given.
void cmm_client_set_log(ManagerClient* client, const ManagerLogSink& sink);
SdkError cmm_client_init(ManagerClient* client, const char* appName);
void cmm_client_set_event_callback(ManagerClient* client, ManagerEventCallback callback,
                                   void* user);
// Connects; from then on, whenever the connection is lost or refused, the client connects
// again every kManagerReconnectIntervalUs until cmm_client_disconnect.
SdkError cmm_client_connect(ManagerClient* client);
SdkError cmm_client_disconnect(ManagerClient* client);
int cmm_client_get_state(const ManagerClient* client);
// Null until the manager has sent them.
const ManagerOptions* cmm_client_get_options(const ManagerClient* client);
const ManagerState* cmm_client_get_manager_state(const ManagerClient* client);
ConfigRequest* cmm_client_config_record(ManagerClient* client);
SdkError cmm_client_set_system_config(ManagerClient* client, const ConfigRequest* config);
// Closes the socket and stops the protocol client; the record stays until cmm_client_delete.
void cmm_client_destroy(ManagerClient* client);
void cmm_client_delete(ManagerClient* client);

// Turns the protocol client's reports into the client's records and event flags.
void cmm_client_on_event(ProtocolClient* protocol, const ProtocolEvent& event, void* context);
