/*
 * Carries the relay's public calls into its shared state, each under the one mutex, and runs the
 * relay's own thread. A payload is split into blocks that the block handlers answer by queueing
 * messages in the outbox, each with a due time. The thread started by the constructor sleeps on
 * `wake`, takes the units' due answers, and sends due messages through the Sender with the lock
 * released. Changes to the stats are signalled on `changed`, which waitFor sleeps on, and the
 * destructor sets `stopping` and joins the thread.
 */
#include "sim/ddm/relay.h"

#include <algorithm>
#include <optional>

#include "sim/ddm/relay_internal.h"
#include "sim/unit/simulated_unit.h"

namespace {

// Node of the first unit added; a unit's node is this plus its index in `units`, and removed
// entries keep their place, so nodes stay distinct.
constexpr std::uint32_t kFirstNode = 0x0A000001;

// Compares 32-bit millisecond times across the wrap by reading the difference as signed: due
// 0xFFFFFFF0 and now 0x10 differ by 0x20, which is not negative, so the time is due. This holds
// while the two are less than 2^31 ms (about 24.8 days) apart.
bool Due(std::uint32_t dueMs, std::uint32_t nowMs) {
    return static_cast<std::int32_t>(nowMs - dueMs) >= 0;
}

}  // namespace

// Truncated to 32 bits, so it wraps; every comparison of these times goes through Due.
std::uint32_t RelayNowMs() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Every caller shown holds the mutex. The notify wakes run so it works out its sleep again with
// this message included.
void DdmRelay::Impl::queue(RelaySessionId session, const std::uint8_t* bytes, std::size_t length,
                           std::uint32_t nowMs) {
    // The clock is read in whole milliseconds, so a held message waits one more: it goes out
    // after at least the whole delay, never up to a millisecond early.
    const std::uint32_t hold = faults.delayMs ? faults.delayMs + 1 : 0;
    // With delayMs 5 and now 1000 the message is due at 1006; with no delay it is due at once.
    outbox.push_back({nowMs + hold, session, {bytes, bytes + length}});
    wake.notify_all();
}

// Returns the first entry whose name matches; removed entries have had their name cleared.
RelayUnitEntry* DdmRelay::Impl::unitByName(std::string_view name) {
    for (RelayUnitEntry& u : units)
        if (SameSimulatedUnitName(u.name, name)) return &u;
    return nullptr;
}

RelayUnitEntry* DdmRelay::Impl::unitByNode(std::uint32_t node) {
    for (RelayUnitEntry& u : units)
        if (u.node == node) return &u;
    return nullptr;
}

DdmRelay::DdmRelay(Sender sender) : impl_(std::make_unique<Impl>()) {
    impl_->sender = std::move(sender);
    // Started after the Sender is set, because run reads it.
    thread_ = std::thread([this] { run(); });
}

DdmRelay::~DdmRelay() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // Set under the lock so that run, which checks it while holding the lock, cannot miss it
        // between its check and its wait.
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    // Waits for a send in progress to return.
    thread_.join();
}

std::uint32_t DdmRelay::addUnit(const std::string& name, const DeviceIdentity& identity,
                                std::shared_ptr<SimulatedUnit> unit) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    RelayUnitEntry entry;
    entry.name = name;
    entry.identity = identity;
    entry.unit = std::move(unit);
    // The count includes removed entries, so a new unit never reuses a node.
    entry.node = kFirstNode + static_cast<std::uint32_t>(impl_->units.size());
    impl_->units.push_back(entry);
    return entry.node;
}

void DdmRelay::removeUnit(const std::string& name) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    RelayUnitEntry* unit = impl_->unitByName(name);
    if (unit == nullptr) return;
    const std::uint32_t now = RelayNowMs();
    // Only browses that reported this unit get the update without services, and each one then
    // forgets the unit.
    for (RelayBrowse& b : impl_->browses) {
        auto seen = std::find(b.seen.begin(), b.seen.end(), unit->name);
        if (seen == b.seen.end()) continue;
        impl_->sendUpdate(b, unit, false, now);
        b.seen.erase(seen);
    }
    // The node stays taken: a later unit never inherits it.
    unit->name.clear();
    // With its name empty the entry no longer matches any browse, and with the unit reset, run and
    // collectAnswers skip it.
    unit->unit.reset();
}

void DdmRelay::handlePayload(RelaySessionId session, const std::uint8_t* bytes, std::size_t size) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    ++impl_->stats.payloads;
    DomainMessageHead head;
    // A payload without a source or a destination is counted once as malformed and gets no answer
    // at all.
    if (ReadDomainMessageHead(bytes, size, &head) != SdkError::SUCCESS || !head.hasSource ||
        !head.hasDestination) {
        ++impl_->stats.malformed;
    } else {
        const std::uint32_t now = RelayNowMs();
        DomainBlockCursor cursor(bytes, size, head);
        DomainBlock block;
        SdkError err;
        // Blocks are handled in order until the cursor stops; DONE is the normal end, and any
        // other error counts one malformed payload even when earlier blocks were already handled.
        while ((err = cursor.next(&block)) == SdkError::SUCCESS)
            impl_->handleBlock(session, head, block, now);
        if (err != SdkError::DONE) ++impl_->stats.malformed;
    }
    // The payloads counter changed even for a malformed payload, so waitFor always gets a chance
    // to check again.
    impl_->changed.notify_all();
}

void DdmRelay::sessionClosed(RelaySessionId session) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Nothing is sent to the closed connection: its browses get no end update, and its messages
    // still waiting in the outbox are dropped.
    std::erase_if(impl_->browses, [&](const RelayBrowse& b) { return b.peer.session == session; });
    std::erase_if(impl_->subscriptions,
                  [&](const RelaySubscription& s) { return s.peer.session == session; });
    std::erase_if(impl_->outbox, [&](const RelayOutgoing& o) { return o.session == session; });
}

void DdmRelay::endBrowses() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const std::uint32_t now = RelayNowMs();
    // Every browse gets its end update before the list is emptied.
    for (const RelayBrowse& b : impl_->browses) impl_->endBrowse(b, now);
    impl_->browses.clear();
    impl_->changed.notify_all();
}

void DdmRelay::setFaults(const RelayFaults& faults) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults = faults;
}

RelayFaults DdmRelay::faults() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->faults;
}

RelayStats DdmRelay::stats() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->stats;
}

bool DdmRelay::waitFor(const std::function<bool(const RelayStats&)>& done,
                       std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    // The predicate runs under the lock once before sleeping and again on each notify of
    // `changed`.
    return impl_->changed.wait_for(lock, limit, [&] { return done(impl_->stats); });
}

// Collects the units' answers when they are due and sends what the outbox holds when it is
// due, sleeping until the earliest of them (or until new work arrives).
void DdmRelay::run() {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    while (!impl_->stopping) {
        const std::uint32_t now = RelayNowMs();
        impl_->collectAnswers(now);
        std::vector<RelayOutgoing> ready;
        std::optional<std::uint32_t> next;
        // Splits the outbox into messages due now and the rest, keeping the earliest due time of
        // the rest in `next`.
        for (auto it = impl_->outbox.begin(); it != impl_->outbox.end();) {
            if (Due(it->dueMs, now)) {
                ready.push_back(std::move(*it));
                it = impl_->outbox.erase(it);
            } else {
                // Due(*next, dueMs) holds when dueMs is not later than next, so `next` ends up as
                // the earliest.
                if (!next || Due(*next, it->dueMs)) next = it->dueMs;
                ++it;
            }
        }
        // The units' own due times also shorten the sleep, so collectAnswers takes their answers
        // on time.
        for (const RelayUnitEntry& u : impl_->units) {
            if (!u.unit) continue;
            const std::optional<std::uint32_t> due = u.unit->nextDueMs();
            if (due && (!next || Due(*next, *due))) next = *due;
        }
        if (!ready.empty()) {
            // Sent in order, outside the lock: the link may take its time.
            lock.unlock();
            for (const RelayOutgoing& o : ready) impl_->sender(o.session, o.bytes);
            lock.lock();
            // After sending, the loop reads the clock again without sleeping, because the sends
            // may have taken time.
            continue;
        }
        if (next) {
            // The difference is signed, so a time already past gives zero and no sleep at all.
            const std::int32_t wait = static_cast<std::int32_t>(*next - now);
            impl_->wake.wait_for(lock, std::chrono::milliseconds(wait > 0 ? wait : 0));
        } else {
            // Nothing is pending, so it sleeps until queue, a delivered control message or the
            // destructor notifies `wake`.
            impl_->wake.wait(lock);
        }
    }
}
