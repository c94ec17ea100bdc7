#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dante/manager/manager_records.h"

// The local ConMon manager service as the updater meets it, on UDP 127.0.0.1: it answers
// Connect with status Response and then sends the options event (its interfaces) and the state
// event (status, device name, current and pending configuration, process list); it answers
// keepalives, Disconnect and SET_CONFIG, the latter with the new state, which it also pushes to
// every client as a state event.
//
// One thread of its own owns the socket; every public function is thread-safe.

struct ManagerServiceInterface {
    std::string name;  // UTF-8
    MacAddress mac{};
};

struct ManagerServiceOptions {
    std::uint16_t port = 8850;  // 0: any free port (see port())
    std::vector<ManagerServiceInterface> interfaces = {
        {"eth0", {0x00, 0x1D, 0xC1, 0x00, 0x00, 0x01}},
        {"wlan0", {0x00, 0x1D, 0xC1, 0x00, 0x00, 0x02}},
    };
    // The interface configured at start ("" for none).
    std::string current = "eth0";
    std::string deviceName = "reflasher-host";
    ManagerVersion version{4, 2, 1, 7};
    // A choice stays pending with status "Changing" until completeChange().
    bool changing = false;
    // Choices the service refuses (answered Invalid Data, configuration unchanged); "None" is
    // the choice of no interface, "*" refuses every choice.
    std::vector<std::string> refuse;
    // One line per datagram received, on standard error.
    bool log = false;
};

// Misbehaviour on demand.
struct ManagerServiceFaults {
    bool silent = false;           // take every datagram, answer nothing, push nothing
    bool rejectConnect = false;    // answer Connect with "Too many clients"
    bool ignoreSetConfig = false;  // take SET_CONFIG requests without answering them
};

struct ManagerServiceStats {
    std::uint32_t received = 0;
    std::uint32_t connects = 0;
    std::uint32_t disconnects = 0;
    std::uint32_t keepalives = 0;
    std::uint32_t setConfigs = 0;
    std::uint32_t refused = 0;
    std::uint32_t optionsSent = 0;       // options events, per client
    std::uint32_t statesSent = 0;        // state events, per client
    std::uint32_t clients = 0;           // connected now
    std::vector<ConfigRequest> configs;  // every SET_CONFIG body, in order
};

class ManagerService {
  public:
    explicit ManagerService(ManagerServiceOptions options = {});
    ~ManagerService();
    ManagerService(const ManagerService&) = delete;
    ManagerService& operator=(const ManagerService&) = delete;

    // Binds 127.0.0.1:port and starts the thread. False (with errno in `error`) when the port
    // cannot be bound.
    bool start(int* error = nullptr);
    // Closes the socket: clients then see their datagrams refused.
    void stop();
    std::uint16_t port() const;

    void setFaults(const ManagerServiceFaults& faults);
    // Replaces the interfaces and pushes the options event to every client.
    void setInterfaces(const std::vector<ManagerServiceInterface>& interfaces);
    // Ends a pending change: the pending configuration becomes current, status "Ready".
    void completeChange();
    // Pushes the state event again, unchanged.
    void pushState();
    // Sends raw bytes to every connected client (hand-made or malformed datagrams).
    void sendToClients(const std::vector<std::uint8_t>& bytes);

    ManagerState state() const;
    ManagerServiceStats stats() const;
    // Waits until `done(stats)` holds, at most `timeoutMs`; false on time-out.
    bool waitFor(const std::function<bool(const ManagerServiceStats&)>& done,
                 std::uint32_t timeoutMs) const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
    std::thread thread_;
};

// The service's options from command-line words: "--manager-port P", "--manager-interface
// NAME=aa:bb:cc:dd:ee:ff" (repeatable; the first replaces the defaults), "--manager-current
// NAME", "--manager-changing", "--manager-refuse NAME" (repeatable, "None" for no interface,
// "*" for all), "--manager-log".
class ManagerServiceArgs {
  public:
    // Takes args[i] (and its value, advancing i) when it is one of these options; false when
    // it is not. Sets `error` for one of these options with a missing or bad value.
    bool take(const std::vector<std::string>& args, std::size_t& i, std::string& error);

    ManagerServiceOptions options;

  private:
    bool interfacesGiven_ = false;
};

// Takes every word of `args` that ManagerServiceArgs knows and leaves the others; false with a
// message in `error` for a malformed value.
bool ParseManagerServiceOptions(std::vector<std::string>& args, ManagerServiceOptions* options,
                                std::string* error);
