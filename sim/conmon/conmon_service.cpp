/*
 * Runs the simulated local ConMon service. start binds a UDP socket on the loopback and an
 * eventfd, then spawns a thread whose run loop polls both. Each pass hands received datagrams to
 * the request handling, collects unit answers and sends delayed datagrams once they are due.
 * Public calls take the Impl mutex, and those the loop must notice (stop, restart, setFaults)
 * write to the eventfd to wake its poll. A restart is only flagged by the caller; the loop closes
 * the socket, forgets clients and outbox, and rebinds the same port once reopenAtMs passes,
 * notifying `changed` after every pass for callers that wait.
 */
#include "sim/conmon/conmon_service.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "common/byte_io.h"
#include "platform/clock.h"
#include "platform/udp_socket.h"
#include "sim/conmon/service_internal.h"
#include "sim/unit/simulated_unit.h"

namespace {

// Datagrams taken per wake-up before the loop looks at its timers again.
constexpr int kReceiveBurst = 64;

// The interface the computer's Dante traffic would use: the first one that is up and has an
// IPv4 address, preferring anything over the loopback.
std::vector<LocalNetwork> MachineNetworks() {
    std::vector<LocalNetwork> networks;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return networks;
    const ifaddrs* chosen = nullptr;
    // A non-loopback interface ends the search at once; a loopback one is kept only until
    // something better turns up, so the loopback is chosen only when no other IPv4 interface is
    // up.
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET ||
            (i->ifa_flags & IFF_UP) == 0)
            continue;
        if ((i->ifa_flags & IFF_LOOPBACK) == 0) {
            chosen = i;
            break;
        }
        if (chosen == nullptr) chosen = i;
    }
    // The vector holds at most one network, and is empty when getifaddrs fails or no interface
    // qualifies; the address is stored in host byte order.
    if (chosen != nullptr) {
        LocalNetwork network;
        network.interfaceIndex = if_nametoindex(chosen->ifa_name);
        network.values[0] =
            ntohl(reinterpret_cast<const sockaddr_in*>(chosen->ifa_addr)->sin_addr.s_addr);
        networks.push_back(network);
    }
    freeifaddrs(list);
    return networks;
}

// Builds one 64-byte Channel Message event first, then changes exactly one thing per kind, so each
// malformed datagram differs from a well-formed one in a single respect.
std::vector<std::uint8_t> MalformedBytes(MalformedKind kind) {
    std::vector<std::uint8_t> bytes(64, 0);
    PutLocalHeader(bytes.data(), kLocalVersionCurrent, 64, 0, kOpChannelMessage, kLocalEvent);
    PutLe16(bytes.data() + 10, 2);
    PutLe16(bytes.data() + 12, 1);
    PutBe16(bytes.data() + 18, 48);  // embedded message: 24-byte head and 24 bytes of body
    switch (kind) {
        case MalformedKind::Short:
            bytes.resize(6);
            break;
        case MalformedKind::BadVersion:
            PutLe16(bytes.data(), 0x0900);
            break;
        case MalformedKind::LengthMismatch:
            PutLe16(bytes.data() + 2, 63);
            break;
        case MalformedKind::EventAsRequest:
            PutLe16(bytes.data() + 8, kLocalRequest);
            break;
        case MalformedKind::CutChannelMessage:
            // One more than the 48 written above, so the embedded message claims a byte past the
            // end of the event.
            PutBe16(bytes.data() + 18, 49);
            break;
        // kCount is no kind of its own and leaves the datagram unchanged.
        case MalformedKind::kCount:
            break;
    }
    return bytes;
}

}  // namespace

ConMonService::ConMonService(ConMonServiceOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
    // An empty network list is filled from this machine once, here; pushNetworksChanged may
    // replace it later.
    if (impl_->options.networks.empty()) impl_->options.networks = MachineNetworks();
}

ConMonService::~ConMonService() {
    // Joins the thread before impl_ is destroyed, since run() works on impl_ until it returns.
    stop();
}

bool ConMonService::start(int* error) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // A second start while running succeeds without opening anything.
    if (impl_->running) return true;
    int err = UdpOpenBound(kLoopbackAddress, impl_->options.port, &impl_->fd);
    // With port 0 the kernel picks one; boundPort records the actual port, which port() reports
    // and the loop rebinds after a restart.
    if (err == 0) err = UdpLocalPort(impl_->fd, &impl_->boundPort);
    if (err == 0) {
        impl_->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (impl_->wakeFd < 0) err = errno;
    }
    // On any failure the socket, if it was opened, is closed and no thread starts.
    if (err != 0) {
        if (impl_->fd >= 0) SocketClose(impl_->fd);
        impl_->fd = -1;
        if (error) *error = err;
        return false;
    }
    // Set under the lock before the thread exists, so run() sees it true on its first check.
    impl_->running = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void ConMonService::stop() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (!impl_->running) return;
        // Cleared and signalled under the lock, so the loop, whether in poll or about to poll,
        // wakes and leaves at its next check.
        impl_->running = false;
        std::uint64_t one = 1;
        (void)!write(impl_->wakeFd, &one, sizeof(one));
    }
    // Joined outside the lock because run() must take the mutex to finish its pass.
    thread_.join();
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Descriptors are closed only after the join, since the loop uses them while it runs.
    if (impl_->fd >= 0) SocketClose(impl_->fd);
    close(impl_->wakeFd);
    impl_->fd = impl_->wakeFd = -1;
    impl_->clients.clear();
}

std::uint16_t ConMonService::port() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->boundPort;
}

void ConMonService::run() {
    Impl& s = *impl_;
    std::uint8_t buffer[kLocalBufferSize + 1];
    std::unique_lock<std::mutex> lock(s.mutex);
    while (s.running) {
        std::uint32_t now = SystemClock().tickMs();
        // Sleep until the next delayed datagram, unit answer or reopening, or until woken.
        std::int64_t waitMs = -1;
        auto consider = [&](std::uint32_t due) {
            // due - now is read as a signed 32-bit difference, so it survives the tick wrapping:
            // due 5 at now 0xFFFFFFFE waits 7 ms; a due time not after now gives 0 and poll
            // returns at once.
            std::int64_t left = TickAfter(due, now) ? static_cast<std::int32_t>(due - now) : 0;
            if (waitMs < 0 || left < waitMs) waitMs = left;
        };
        for (const auto& out : s.outbox) consider(out.dueMs);
        for (const auto& unit : s.units)
            if (auto due = unit.unit->nextDueMs()) consider(*due);
        // With nothing pending waitMs stays -1 and poll blocks until the eventfd is written.
        if (s.down) consider(s.reopenAtMs);
        pollfd fds[2] = {{s.wakeFd, POLLIN, 0}, {s.fd, POLLIN, 0}};
        // While the socket is closed after a restart, only the eventfd is polled.
        int count = s.fd >= 0 ? 2 : 1;
        // The lock is released across poll so public calls can run while the loop sleeps.
        lock.unlock();
        poll(fds, count, static_cast<int>(waitMs));
        lock.lock();
        std::uint64_t drained;
        // Drains the non-blocking eventfd so that earlier wake-ups do not make the next poll
        // return at once.
        while (read(s.wakeFd, &drained, sizeof(drained)) > 0) {
        }
        now = SystemClock().tickMs();
        // The restart happens on the loop's thread because the loop owns the socket; e.g.
        // restart(3000) at tick 1000 reopens on the first pass at or after tick 4000.
        if (s.restartPending) {
            s.restartPending = false;
            if (s.fd >= 0) SocketClose(s.fd);
            s.fd = -1;
            s.clients.clear();
            s.outbox.clear();
            s.stats.clients = 0;
            s.down = true;
            s.reopenAtMs = now + s.restartDownMs;
        }
        if (s.down && !TickAfter(s.reopenAtMs, now)) {
            // Rebinding to boundPort keeps the port clients know; a failed bind is tried again 100
            // ms later.
            if (UdpOpenBound(kLoopbackAddress, s.boundPort, &s.fd) == 0)
                s.down = false;
            else
                s.reopenAtMs = now + 100;
        }
        // count == 2 reads only a socket polled this pass, so a socket just reopened waits for the
        // next poll; at most kReceiveBurst datagrams are read before timers are checked again.
        for (int i = 0; i < kReceiveBurst && s.fd >= 0 && count == 2 && (fds[1].revents & POLLIN);
             ++i) {
            std::size_t got = 0;
            std::uint32_t address = 0;
            std::uint16_t port = 0;
            int err = UdpRecvFrom(s.fd, buffer, sizeof(buffer), &got, &address, &port);
            if (err == EAGAIN || err == EWOULDBLOCK) break;
            // Other receive errors skip that datagram, while EMSGSIZE still hands on what was
            // received.
            if (err != 0 && err != EMSGSIZE) continue;
            s.handleDatagram(address, port, buffer, got, now);
        }
        s.collectUnitAnswers(now);
        // Due datagrams leave in outbox order; erasing at i without advancing leaves the next
        // entry at i.
        for (std::size_t i = 0; i < s.outbox.size();) {
            if (TickAfter(s.outbox[i].dueMs, now)) {
                ++i;
                continue;
            }
            Outgoing out = std::move(s.outbox[i]);
            s.outbox.erase(s.outbox.begin() + static_cast<std::ptrdiff_t>(i));
            s.send(out.address, out.port, out.bytes.data(), out.bytes.size());
        }
        // Lets waitFor and restart re-check their conditions after every pass.
        s.changed.notify_all();
    }
}

void ConMonService::Impl::send(std::uint32_t address, std::uint16_t port, const std::uint8_t* data,
                               std::size_t size) {
    // While the service is down there is no socket, so the datagram is dropped and not counted.
    if (fd < 0) return;
    log("->", address, port, data, size);
    // stats.sent counts only sends that succeeded.
    if (UdpSendTo(fd, data, size, address, port) == 0) ++stats.sent;
}

void ConMonService::Impl::sendTo(const ServiceClient& client, const std::uint8_t* data,
                                 std::size_t size) {
    send(client.address, client.port, data, size);
}

void ConMonService::Impl::sendMalformedToClients(MalformedKind kind) {
    std::vector<std::uint8_t> bytes = MalformedBytes(kind);
    for (const auto& client : clients) sendTo(client, bytes.data(), bytes.size());
}

void ConMonService::Impl::log(const char* direction, std::uint32_t address, std::uint16_t port,
                              const std::uint8_t* data, std::size_t size) {
    (void)address;
    if (!options.log) return;
    LocalHeader h;
    // A datagram without a decodable header is still logged, by its size only.
    if (!DecodeLocalHeader(data, size, h)) {
        std::fprintf(stderr, "conmon-sim: %s :%u %zu bytes (no header)\n", direction, port, size);
        return;
    }
    std::fprintf(stderr, "conmon-sim: %s :%u %s (0x%04x) %s seq=%u v=0x%04x len=%zu\n", direction,
                 port, LocalOpcodeName(h.opcode), h.opcode, LocalStatusName(h.kind), h.sequence,
                 h.version, size);
}

void ConMonService::addUnit(const std::string& name, const DeviceIdentity& identity,
                            std::shared_ptr<SimulatedUnit> unit) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    HostedUnit entry;
    entry.name = name;
    entry.identity = identity;
    entry.unit = std::move(unit);
    impl_->units.push_back(std::move(entry));
    // Subscribed clients hear of the unit at once unless the silent fault is set.
    if (!impl_->faults.silent) impl_->sendSubscriptionsChanged(name);
}

void ConMonService::setFaults(const ConMonServiceFaults& faults) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults = faults;
    std::uint64_t one = 1;
    // Wakes the loop so the new faults are seen without waiting for a datagram or timer.
    if (impl_->wakeFd >= 0) (void)!write(impl_->wakeFd, &one, sizeof(one));
}

ConMonServiceFaults ConMonService::faults() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->faults;
}

void ConMonService::restart(std::uint32_t downMs) {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    // When the service is not running, the wait below ends at once; otherwise it lasts at most 2
    // seconds.
    impl_->restartPending = true;
    impl_->restartDownMs = downMs;
    std::uint64_t one = 1;
    if (impl_->wakeFd >= 0) (void)!write(impl_->wakeFd, &one, sizeof(one));
    // Returns once the socket is closed, so that whoever announces the restart tells the truth:
    // a client that sends right after it is refused, not answered by the old socket.
    impl_->changed.wait_for(lock, std::chrono::seconds(2),
                            [&] { return !impl_->restartPending || !impl_->running; });
}

void ConMonService::sendToClients(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (const auto& client : impl_->clients) impl_->sendTo(client, bytes.data(), bytes.size());
}

void ConMonService::sendMalformed(MalformedKind kind) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->sendMalformedToClients(kind);
}

void ConMonService::pushNetworksChanged(const std::vector<LocalNetwork>& networks) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->options.networks = networks;
    std::uint8_t out[kLocalBufferSize];
    for (const auto& client : impl_->clients) {
        // Each client gets the event built in the protocol version it connected with.
        std::uint16_t length = BuildNetworksChanged(out, client.version, networks.data(),
                                                    static_cast<std::uint16_t>(networks.size()));
        impl_->sendTo(client, out, length);
    }
}

void ConMonService::pushDeviceNameChanged(const std::string& name) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->options.computerName = name;
    std::uint8_t out[kLocalBufferSize];
    for (const auto& client : impl_->clients) {
        std::uint16_t length =
            BuildNameEvent(out, client.version, kOpDanteDeviceNameChanged, name.c_str());
        impl_->sendTo(client, out, length);
    }
}

ConMonServiceStats ConMonService::stats() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->stats;
}

std::vector<std::vector<std::uint8_t>> ConMonService::received() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Copies the datagrams so the caller keeps them after the lock is released.
    return {impl_->received.begin(), impl_->received.end()};
}

bool ConMonService::waitFor(const std::function<bool(const ConMonServiceStats&)>& done,
                            std::uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    // The predicate is checked before waiting, so this returns true at once if it already holds.
    return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return done(impl_->stats); });
}
