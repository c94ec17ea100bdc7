#pragma once

#include <deque>
#include <string>
#include <vector>

#include "sim/conmon/conmon_service.h"
#include "sim/conmon/hosted_unit.h"

// The state behind ConMonService, shared by its socket loop and its request handling. Every
// member is guarded by `mutex` except the descriptors the loop alone touches.

struct ServiceClient {
    std::uint32_t address = 0;  // host byte order
    std::uint16_t port = 0;
    std::uint16_t version = 0;
    std::string name;
    std::uint32_t registeredSlots = 0;  // bit (type * 2 + index)
    struct Subscription {
        std::uint16_t channelType;
        std::string deviceName;
    };
    std::vector<Subscription> subscriptions;
};

struct Outgoing {
    std::uint32_t dueMs;
    std::uint32_t address;
    std::uint16_t port;
    std::vector<std::uint8_t> bytes;
};

struct ConMonService::Impl {
    explicit Impl(ConMonServiceOptions o) : options(std::move(o)) {}

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    ConMonServiceOptions options;
    ConMonServiceFaults faults;
    ConMonServiceStats stats;
    std::deque<std::vector<std::uint8_t>> received;
    std::vector<ServiceClient> clients;
    std::vector<HostedUnit> units;
    std::vector<Outgoing> outbox;  // delayed datagrams
    std::uint32_t answerCount = 0;
    int malformedNext = 0;

    int fd = -1;
    int wakeFd = -1;
    std::uint16_t boundPort = 0;
    bool running = false;
    bool restartPending = false;
    std::uint32_t restartDownMs = 0;
    bool down = false;
    std::uint32_t reopenAtMs = 0;

    // Request handling (service_requests.cpp); called with `mutex` held.
    void handleDatagram(std::uint32_t address, std::uint16_t port, const std::uint8_t* data,
                        std::size_t size, std::uint32_t nowMs);
    void collectUnitAnswers(std::uint32_t nowMs);
    void sendSubscriptionsChanged(const std::string& unitName);

    // Sending (conmon_service.cpp); called with `mutex` held.
    void send(std::uint32_t address, std::uint16_t port, const std::uint8_t* data,
              std::size_t size);
    void sendTo(const ServiceClient& client, const std::uint8_t* data, std::size_t size);
    void sendMalformedToClients(MalformedKind kind);
    void log(const char* direction, std::uint32_t address, std::uint16_t port,
             const std::uint8_t* data, std::size_t size);

    ServiceClient* findClient(std::uint32_t address, std::uint16_t port);
    HostedUnit* findUnit(const char* name);
};
