/*
 * Simulates the local manager service on a loopback UDP socket. start binds the socket and an
 * eventfd and runs Impl::run on a thread, which drains ready datagrams and hands each to handle.
 * handle decodes the header under the mutex, dispatches by opcode and answers through reply. State
 * changes also go out as events to every known client. The public setters take the same mutex, so
 * they only interleave with request handling between datagrams. stop wakes the thread through the
 * eventfd, joins it, closes both descriptors and forgets every client.
 */
#include "sim/manager/manager_service.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "common/text_conversion.h"
#include "dante/manager/manager_bodies.h"
#include "platform/udp_socket.h"

namespace {

// A connected client, identified only by its UDP source port; all traffic is on loopback, so the
// port alone tells clients apart. The app name and process id from Connect fill the state's
// process list.
struct Client {
    std::uint16_t port = 0;
    std::string app;
    std::uint32_t processId = 0;
};

// Converts the UTF-8 name to UTF-16 for the wire record.
InterfaceEntry ToEntry(const ManagerServiceInterface& i) {
    return MakeInterface(ToUtf16(i.name), i.mac);
}

// Keeps the given order; the options event lists interfaces in this order.
ManagerOptions ToOptions(const std::vector<ManagerServiceInterface>& interfaces) {
    ManagerOptions options;
    for (const auto& i : interfaces) AddInterface(options, ToEntry(i));
    return options;
}

}  // namespace

// Request handling runs on the service thread with `mutex` held, and public calls take the same
// lock. `stopping` is the exception, read by the thread without the lock.
struct ManagerService::Impl {
    ManagerServiceOptions options;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    ManagerServiceFaults faults;
    ManagerServiceStats stats;
    ManagerOptions managerOptions;
    ManagerState state;
    std::vector<Client> clients;
    std::uint16_t eventSequence = 0;
    int fd = -1;
    int wake = -1;
    std::uint16_t boundPort = 0;
    std::atomic<bool> stopping{false};

    // --- sending (mutex held) ---

    void send(std::uint16_t port, const ManagerDatagram& message) {
        UdpSendTo(fd, message.bytes.data(), message.size, kLoopbackAddress, port);
    }

    // Echoes the request's sequence and opcode, so the client can match the answer to its request.
    void reply(std::uint16_t port, const ManagerHeader& request, std::uint16_t status,
               const std::function<SdkError(BodyWriter&)>& writeBody = nullptr) {
        ManagerDatagram message;
        BodyWriter body = message.body();
        // If the body cannot be written, nothing is sent at all, not even a bare status.
        if (writeBody && writeBody(body) != SdkError::SUCCESS) return;
        ManagerHeader header;
        header.sequence = request.sequence;
        header.opcode = request.opcode;
        header.status = status;
        message.seal(header, body.size());
        send(port, message);
    }

    void event(std::uint16_t port, std::uint16_t opcode) {
        ManagerDatagram message;
        BodyWriter body = message.body();
        // The options event carries the interface list; any other opcode carries the full state.
        const SdkError e = opcode == kManagerOpOptionsEvent ? WriteOptions(body, managerOptions)
                                                            : WriteState(body, state);
        if (e != SdkError::SUCCESS) return;
        ManagerHeader header;
        // One counter is shared by both event kinds and all clients, and it wraps from 65535 to 0.
        // For example, a state push to three clients uses three consecutive sequence numbers.
        header.sequence = ++eventSequence;
        header.opcode = opcode;
        header.status = kStatusEvent;
        message.seal(header, body.size());
        send(port, message);
        // Counted once per datagram sent, so one push to n clients adds n.
        ++(opcode == kManagerOpOptionsEvent ? stats.optionsSent : stats.statesSent);
    }

    void pushStateToAll() {
        for (const Client& c : clients) event(c.port, kManagerOpStateEvent);
    }

    // Rebuilds the process list from scratch, so entries of departed clients do not linger.
    void updateProcesses() {
        state.processCount = 0;
        state.processes = {};
        for (const Client& c : clients) {
            // Clients past kMaxProcesses stay connected and counted in stats.clients, but they are
            // left out of the process list.
            if (state.processCount >= kMaxProcesses) break;
            ProcessEntry& p = state.processes[state.processCount++];
            SetFixedText(p.name, c.app);
            p.processId = c.processId;
        }
        stats.clients = static_cast<std::uint32_t>(clients.size());
    }

    Client* find(std::uint16_t port) {
        auto it = std::find_if(clients.begin(), clients.end(),
                               [&](const Client& c) { return c.port == port; });
        return it == clients.end() ? nullptr : &*it;
    }

    // --- requests (mutex held) ---

    void onConnect(std::uint16_t port, const ManagerHeader& h, const BodyReader& body) {
        std::string app;
        std::uint32_t pid = 0;
        // A malformed Connect is answered Invalid Data and registers nothing.
        if (ReadConnectRequest(body, &app, &pid) != SdkError::SUCCESS) {
            reply(port, h, kStatusInvalidData);
            return;
        }
        // This check comes after parsing, so a malformed Connect still gets Invalid Data while the
        // fault is set. A rejected Connect is not counted in stats.connects.
        if (faults.rejectConnect) {
            reply(port, h, kStatusTooManyClients);
            return;
        }
        ++stats.connects;
        // A second Connect from the same port replaces that client's app and pid instead of adding
        // a duplicate.
        if (Client* c = find(port)) {
            *c = Client{port, app, pid};
        } else {
            clients.push_back(Client{port, app, pid});
        }
        updateProcesses();
        reply(port, h, kStatusResponse,
              [&](BodyWriter& w) { return WriteConnectResponse(w, options.version); });
        // Order: the response, then the options event to this client only, then state to every
        // client, this one included. With two clients already known, a third Connect adds 1 to
        // optionsSent and 3 to statesSent.
        event(port, kManagerOpOptionsEvent);
        pushStateToAll();
    }

    bool refuses(std::u16string_view name) const {
        // "None" in the refuse list stands for the choice of no interface.
        const std::u16string shown = name.empty() ? u"None" : std::u16string(name);
        for (const std::string& r : options.refuse) {
            if (r == "*" || ToUtf16(r) == shown) return true;
        }
        // An empty choice not named "None" in the refuse list is accepted. A named choice must
        // also be one of the service's interfaces. With the default interfaces and no refuse list,
        // "eth1" is refused and "eth0" is accepted.
        if (name.empty()) return false;
        for (std::size_t i = 0; i < managerOptions.count; ++i) {
            if (InterfaceName(managerOptions.interfaces[i]) == name) return false;
        }
        return true;  // not one of ours
    }

    void onSetConfig(std::uint16_t port, const ManagerHeader& h, const BodyReader& body) {
        ConfigRequest config;
        // Counted before parsing, so malformed requests are counted too.
        ++stats.setConfigs;
        if (ReadConfigRequest(body, &config) != SdkError::SUCCESS) {
            // Even a failed request is answered with the current, unchanged state.
            reply(port, h, kStatusInvalidData, [&](BodyWriter& w) { return WriteState(w, state); });
            return;
        }
        stats.configs.push_back(config);
        // The request is recorded in stats.configs but gets no answer and changes nothing.
        if (faults.ignoreSetConfig) return;
        // Without the interfaces flag, the state is returned unchanged and nothing is pushed.
        if (!(config.flags & kConfigHasInterfaces)) {
            reply(port, h, kStatusResponse, [&](BodyWriter& w) { return WriteState(w, state); });
            return;
        }
        // Only the first interface's name is judged. A count of 0 means the choice of no
        // interface.
        const std::u16string_view chosen = config.interfaces.count
                                               ? InterfaceName(config.interfaces.interfaces[0])
                                               : std::u16string_view();
        if (refuses(chosen)) {
            ++stats.refused;
            reply(port, h, kStatusInvalidData, [&](BodyWriter& w) { return WriteState(w, state); });
            return;
        }
        // With `changing`, current stays as it was and the choice waits in pending until
        // completeChange.
        if (options.changing) {
            state.status = kSystemStatusChanging;
            state.pending = config.interfaces;
        } else {
            state.status = kSystemStatusReady;
            state.current = config.interfaces;
            state.pending = {};
        }
        // The requester is always a known client here, so it gets the new state twice: once in the
        // response and once in the pushed event.
        reply(port, h, kStatusResponse, [&](BodyWriter& w) { return WriteState(w, state); });
        pushStateToAll();
    }

    void handle(const std::uint8_t* data, std::size_t size, std::uint16_t port) {
        std::lock_guard lock(mutex);
        ++stats.received;
        ManagerHeader h;
        // The declared length must equal the datagram size, so truncated or padded datagrams count
        // as not whole. Such datagrams are logged with opcode 0xFFFF.
        const bool whole = DecodeManagerHeader(data, size, &h) && h.length == size;
        if (options.log) {
            std::fprintf(stderr, "manager-sim: %zu bytes from port %u, opcode 0x%04x\n", size, port,
                         whole ? h.opcode : 0xFFFF);
        }
        // Dropped datagrams still count in `received` and still notify, so waitFor sees them.
        if (faults.silent || !whole || h.protocol != kManagerProtocol ||
            h.status != kStatusRequest) {
            changed.notify_all();
            return;
        }
        const BodyReader body(data + kManagerHeaderSize, size - kManagerHeaderSize);
        // Looked up before dispatch, so a Disconnect is answered before its client is removed.
        const bool known = find(port) != nullptr;
        switch (h.opcode) {
            case kManagerOpConnect:
                onConnect(port, h, body);
                break;
            case kManagerOpKeepalive:
                ++stats.keepalives;
                reply(port, h, known ? kStatusResponse : kStatusNotConnected);
                break;
            case kManagerOpDisconnect:
                ++stats.disconnects;
                reply(port, h, known ? kStatusResponse : kStatusNotConnected);
                if (known) {
                    clients.erase(std::remove_if(clients.begin(), clients.end(),
                                                 [&](const Client& c) { return c.port == port; }),
                                  clients.end());
                    updateProcesses();
                    pushStateToAll();
                }
                break;
            case kManagerOpSetConfig:
                if (known) {
                    onSetConfig(port, h, body);
                } else {
                    reply(port, h, kStatusNotConnected);
                }
                break;
            default:
                reply(port, h, kStatusUnrecognisedOpcode);
                break;
        }
        changed.notify_all();
    }

    void run() {
        std::vector<std::uint8_t> buffer(kManagerMessageMax + 64);
        while (!stopping.load()) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            // A poll failure other than EINTR ends the thread. After EINTR the loop polls again;
            // the drain below finds nothing and stops.
            if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
            // Any event on the eventfd ends the loop. Only stop writes to it, and the eventfd is
            // never read, so it stays readable.
            if (fds[1].revents) break;
            // Drains every ready datagram and stops when the receive reports EAGAIN or
            // EWOULDBLOCK.
            for (;;) {
                std::size_t got = 0;
                std::uint32_t address = 0;
                std::uint16_t port = 0;
                const int err =
                    UdpRecvFrom(fd, buffer.data(), buffer.size(), &got, &address, &port);
                if (err == EAGAIN || err == EWOULDBLOCK) break;
                if (err != 0) continue;  // an error about an earlier datagram to a gone client
                handle(buffer.data(), got, port);
            }
        }
    }
};

ManagerService::ManagerService(ManagerServiceOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->managerOptions = ToOptions(impl_->options.interfaces);
    ManagerState& s = impl_->state;
    s.status = kSystemStatusReady;
    SetFixedText(s.deviceName, impl_->options.deviceName);
    // The starting interface is looked up by name among the configured interfaces. If none
    // matches, "" included, a default InterfaceEntry is added as current. With the defaults,
    // current is eth0 with its MAC, status is Ready and pending is empty.
    const auto current =
        std::find_if(impl_->options.interfaces.begin(), impl_->options.interfaces.end(),
                     [&](const auto& i) { return i.name == impl_->options.current; });
    AddInterface(s.current,
                 current != impl_->options.interfaces.end() ? ToEntry(*current) : InterfaceEntry{});
}

ManagerService::~ManagerService() {
    stop();
}

bool ManagerService::start(int* error) {
    // Calling start while already running returns true without binding again.
    if (thread_.joinable()) return true;
    int fd = -1;
    int err = UdpOpenBound(kLoopbackAddress, impl_->options.port, &fd);
    std::uint16_t port = 0;
    if (err == 0) err = UdpLocalPort(fd, &port);
    // The eventfd is only created once the bind succeeded; if it fails, its errno becomes the
    // error and the socket is closed.
    const int wake = err == 0 ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
    if (err == 0 && wake < 0) err = errno;
    if (err != 0) {
        if (fd >= 0) SocketClose(fd);
        if (error) *error = err;
        return false;
    }
    impl_->fd = fd;
    impl_->wake = wake;
    impl_->boundPort = port;
    // Reset here, so the service can start again after a stop.
    impl_->stopping.store(false);
    thread_ = std::thread([this] { impl_->run(); });
    return true;
}

void ManagerService::stop() {
    if (!thread_.joinable()) return;
    impl_->stopping.store(true);
    const std::uint64_t one = 1;
    // Writing the 8-byte counter makes the eventfd readable, which wakes the poll.
    if (write(impl_->wake, &one, sizeof one) < 0) std::perror("manager-sim: wake");
    thread_.join();
    // Locked after the join, because public calls may still read fd and clients concurrently.
    std::lock_guard lock(impl_->mutex);
    SocketClose(impl_->fd);
    close(impl_->wake);
    impl_->fd = impl_->wake = -1;
    // The process list is rebuilt from no clients, so state() shows no processes and stats.clients
    // reads 0.
    impl_->clients.clear();
    impl_->updateProcesses();
}

std::uint16_t ManagerService::port() const {
    return impl_->boundPort;
}

void ManagerService::setFaults(const ManagerServiceFaults& faults) {
    std::lock_guard lock(impl_->mutex);
    impl_->faults = faults;
}

void ManagerService::setInterfaces(const std::vector<ManagerServiceInterface>& interfaces) {
    std::lock_guard lock(impl_->mutex);
    impl_->options.interfaces = interfaces;
    impl_->managerOptions = ToOptions(interfaces);
    // Before start, or while silent, the interfaces are only stored. state.current is not touched
    // either way.
    if (impl_->fd < 0 || impl_->faults.silent) return;
    for (const Client& c : impl_->clients) impl_->event(c.port, kManagerOpOptionsEvent);
}

void ManagerService::completeChange() {
    std::lock_guard lock(impl_->mutex);
    ManagerState& s = impl_->state;
    // Does nothing unless a choice is pending.
    if (s.status != kSystemStatusChanging) return;
    s.status = kSystemStatusReady;
    s.current = s.pending;
    s.pending = {};
    if (impl_->fd >= 0 && !impl_->faults.silent) impl_->pushStateToAll();
}

void ManagerService::pushState() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->fd >= 0 && !impl_->faults.silent) impl_->pushStateToAll();
}

void ManagerService::sendToClients(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(impl_->mutex);
    // Unlike pushState, this also sends while the silent fault is set.
    if (impl_->fd < 0) return;
    for (const Client& c : impl_->clients) {
        UdpSendTo(impl_->fd, bytes.data(), bytes.size(), kLoopbackAddress, c.port);
    }
}

ManagerState ManagerService::state() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state;
}

ManagerServiceStats ManagerService::stats() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->stats;
}

bool ManagerService::waitFor(const std::function<bool(const ManagerServiceStats&)>& done,
                             std::uint32_t timeoutMs) const {
    std::unique_lock lock(impl_->mutex);
    // The predicate is rechecked whenever handle notifies, which happens after each datagram. At
    // time-out the result is the predicate's last value.
    return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return done(impl_->stats); });
}
