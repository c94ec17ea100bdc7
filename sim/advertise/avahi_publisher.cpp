/*
 * Announces units through avahi, giving each UnitAdvert one entry group that holds the service, an
 * optional subtype PTR and an address record for 127.0.0.1. A threaded poll runs avahi's callbacks
 * on its own thread. Public methods take the poll lock before touching entries_, which maps each
 * instance to its Entry with the group, the announced name and a come-back timeout. Withdrawing
 * frees the group, and re-announcing arms the timeout whose OnComeBack commits again. Name
 * collisions move an entry to avahi's alternative names, and a failed client is replaced by a new
 * one that announces everything again.
 */
#include "sim/advertise/avahi_publisher.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <cstdio>
#include <vector>

namespace {

// The units sit behind the local services on this machine.
constexpr const char* kUnitAddress = "127.0.0.1";
// As long as avahi's own PTR records live.
constexpr std::uint32_t kPtrTtl = 4500;

// Returns null, meaning no TXT entries, when the advert carries none.
AvahiStringList* TxtList(const UnitAdvert& unit) {
    AvahiStringList* list = nullptr;
    if (!unit.txt) return nullptr;
    // avahi keeps the record's last entry at the head of its list.
    for (const std::string& entry : *unit.txt)
        list = avahi_string_list_add_arbitrary(
            list, reinterpret_cast<const std::uint8_t*>(entry.data()), entry.size());
    return list;
}

}  // namespace

AvahiPublisher::~AvahiPublisher() {
    stop();
}

bool AvahiPublisher::start(std::string& error) {
    poll_ = avahi_threaded_poll_new();
    if (poll_ == nullptr) {
        error = "cannot make avahi's poll";
        return false;
    }
    int avahiError = 0;
    // AVAHI_CLIENT_NO_FAIL lets the client be created without a daemon. It then sits in the
    // connecting state, which the check below reports as the daemon not running.
    client_ = avahi_client_new(
        avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
        [](AvahiClient* c, AvahiClientState s, void* u) { OnClient(c, s, u); }, this, &avahiError);
    if (client_ == nullptr || avahi_client_get_state(client_) == AVAHI_CLIENT_CONNECTING) {
        error = std::string("the system's DNS-SD service (avahi-daemon) is not running (") +
                avahi_strerror(client_ ? AVAHI_ERR_NO_DAEMON : avahiError) + ")";
        // stop frees the client and the poll made so far; the poll thread has not started yet, so
        // running_ is still false.
        stop();
        return false;
    }
    // The poll thread starts last, so any callback before this point ran inside avahi_client_new
    // on this thread.
    if (avahi_threaded_poll_start(poll_) < 0) {
        error = "cannot start avahi's poll thread";
        stop();
        return false;
    }
    running_ = true;
    return true;
}

void AvahiPublisher::stop() {
    // The poll thread stops first, so no callback touches entries_ while they are torn down.
    if (running_) avahi_threaded_poll_stop(poll_);
    running_ = false;
    for (auto& [name, entry] : entries_) {
        // A pending come-back timeout points at its Entry, so it is freed before entries_ is
        // cleared.
        if (entry.comeBack) avahi_threaded_poll_get(poll_)->timeout_free(entry.comeBack);
        entry.comeBack = nullptr;
        entry.group = nullptr;  // freed with the client
    }
    entries_.clear();
    // Freeing the client also frees its entry groups, which is why they were only nulled above.
    if (client_) avahi_client_free(client_);
    client_ = nullptr;
    if (poll_) avahi_threaded_poll_free(poll_);
    poll_ = nullptr;
}

void AvahiPublisher::publish(const UnitAdvert& unit) {
    if (!running_) return;
    // The poll lock keeps the poll thread's callbacks out of entries_ while it is changed.
    avahi_threaded_poll_lock(poll_);
    // Publishing an instance again reuses its Entry and group but resets the name to the instance,
    // dropping any name taken after a collision.
    Entry& entry = entries_[unit.instance];
    // owner lets the static callbacks, which get only the Entry, reach this publisher.
    entry.owner = this;
    entry.unit = unit;
    entry.name = unit.instance;
    entry.wanted = true;
    commit(entry);
    avahi_threaded_poll_unlock(poll_);
}

void AvahiPublisher::withdraw(const std::string& instance) {
    if (!running_) return;
    avahi_threaded_poll_lock(poll_);
    if (auto it = entries_.find(instance); it != entries_.end()) {
        // wanted false keeps commitAll, on a later return of the client's running state, from
        // bringing the unit back.
        it->second.wanted = false;
        drop(it->second);
    }
    avahi_threaded_poll_unlock(poll_);
}

void AvahiPublisher::reannounceAfter(const std::string& instance, std::uint32_t delayMs) {
    if (!running_) return;
    avahi_threaded_poll_lock(poll_);
    if (auto it = entries_.find(instance); it != entries_.end()) {
        Entry& entry = it->second;
        // The records go at once. wanted is left as it is, and OnComeBack sets it again.
        drop(entry);
        struct timeval when;
        avahi_elapse_time(&when, delayMs, 0);
        const AvahiPoll* api = avahi_threaded_poll_get(poll_);
        // A pending come-back is moved rather than doubled: calls at 0 ms and at 1000 ms, each
        // with 2000, bring the unit back at 3000 ms.
        if (entry.comeBack)
            api->timeout_update(entry.comeBack, &when);
        else
            entry.comeBack = api->timeout_new(api, &when, OnComeBack, &entry);
    }
    avahi_threaded_poll_unlock(poll_);
}

// The result can differ from instance after collisions, and it is empty when the instance is
// unknown or the publisher is not running.
std::string AvahiPublisher::announcedName(const std::string& instance) {
    if (!running_) return {};
    avahi_threaded_poll_lock(poll_);
    auto it = entries_.find(instance);
    std::string name = it == entries_.end() ? std::string() : it->second.name;
    avahi_threaded_poll_unlock(poll_);
    return name;
}

void AvahiPublisher::OnComeBack(AvahiTimeout* timeout, void* user) {
    auto* entry = static_cast<Entry*>(user);
    // The timeout is disarmed, not freed, so reannounceAfter can reuse it; this runs on the poll
    // thread.
    avahi_threaded_poll_get(entry->owner->poll_)->timeout_update(timeout, nullptr);
    entry->wanted = true;
    entry->owner->commit(*entry);
}

void AvahiPublisher::drop(Entry& entry) {
    // Freeing the group withdraws its records: the daemon sends their goodbyes.
    if (entry.group) avahi_entry_group_free(entry.group);
    entry.group = nullptr;
}

void AvahiPublisher::commit(Entry& entry) {
    if (!entry.wanted || client_ == nullptr ||
        avahi_client_get_state(client_) != AVAHI_CLIENT_S_RUNNING)
        return;  // the client's running state commits everything
    // A group is made once per entry and reused. Each attempt below resets it, so records of a
    // refused attempt do not linger.
    if (entry.group == nullptr) {
        entry.group = avahi_entry_group_new(
            client_, [](AvahiEntryGroup* g, AvahiEntryGroupState s, void* u) { OnGroup(g, s, u); },
            &entry);
        if (entry.group == nullptr) return;
    }
    // A name another publisher on this machine holds is refused at once; one on another
    // machine shows up as the group's collision. Either way the unit takes the next name.
    int result = AVAHI_ERR_COLLISION;
    // At most 16 names are tried, the current one and then up to 15 alternatives, stopping at the
    // first attempt that is not a collision.
    for (int attempt = 0; attempt < 16 && result == AVAHI_ERR_COLLISION; ++attempt) {
        if (attempt > 0) takeNextName(entry);
        avahi_entry_group_reset(entry.group);
        result = addRecords(entry);
    }
    // The group is committed only when all of its records were added; any error is printed.
    if (result >= 0) result = avahi_entry_group_commit(entry.group);
    if (result < 0)
        std::fprintf(stderr, "reflasher-sim: cannot announce %s: %s\n", entry.name.c_str(),
                     avahi_strerror(result));
}

int AvahiPublisher::addRecords(Entry& entry) {
    const UnitAdvert& unit = entry.unit;
    // The service names the host "<host>.local", and the address record below points that name at
    // 127.0.0.1.
    const std::string host = unit.host + ".local";
    AvahiStringList* txt = TxtList(unit);
    int result = avahi_entry_group_add_service_strlst(
        entry.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0), entry.name.c_str(),
        kConmonServiceType, nullptr, host.c_str(), unit.port, txt);
    avahi_string_list_free(txt);
    std::vector<std::uint8_t> ptr;
    // The subtype PTR is added only when the subtype is not empty and SubtypePtrData yields data
    // for the current name, so after a rename it points at the new name.
    if (result >= 0 && !unit.subtype.empty() && SubtypePtrData(entry.name, ptr)) {
        // A shared record (no unique flag): every unit of the maker has one under this name.
        const std::string subtypeName = unit.subtype + "._sub." + kConmonServiceType + ".local";
        result = avahi_entry_group_add_record(entry.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                              AvahiPublishFlags(0), subtypeName.c_str(),
                                              AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_PTR, kPtrTtl,
                                              ptr.data(), ptr.size());
    }
    AvahiAddress address;
    // NO_REVERSE publishes no reverse record for the address. If the address does not parse, no
    // address record is added and result is left unchanged.
    if (result >= 0 && avahi_address_parse(kUnitAddress, AVAHI_PROTO_INET, &address))
        result = avahi_entry_group_add_address(entry.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                               AVAHI_PUBLISH_NO_REVERSE, host.c_str(), &address);
    return result;
}

void AvahiPublisher::takeNextName(Entry& entry) {
    // avahi's alternative to "Unit" is "Unit #2", then "Unit #3"; the string avahi allocates is
    // freed once it has been copied.
    char* next = avahi_alternative_service_name(entry.name.c_str());
    std::printf("reflasher-sim: %s is taken, announcing %s instead\n", entry.name.c_str(), next);
    std::fflush(stdout);
    entry.name = next;
    avahi_free(next);
}

void AvahiPublisher::commitAll() {
    // Called when the client reaches its running state; commit skips entries that are not wanted.
    for (auto& [name, entry] : entries_) commit(entry);
}

void AvahiPublisher::OnGroup(AvahiEntryGroup* /*group*/, int state, void* user) {
    auto* entry = static_cast<Entry*>(user);
    if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
        std::printf("reflasher-sim: announced %s\n", entry->name.c_str());
        std::fflush(stdout);
    } else if (state == AVAHI_ENTRY_GROUP_COLLISION) {
        // Someone else has the name: take avahi's next one and point the subtype PTR at it.
        entry->owner->takeNextName(*entry);
        // commit resets the group and adds the records again under the new name.
        entry->owner->commit(*entry);
    } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
        // After a failure the entry is left as it is; nothing here retries it.
        std::fprintf(stderr, "reflasher-sim: announcing %s failed\n", entry->name.c_str());
    }
}

void AvahiPublisher::OnClient(AvahiClient* client, int state, void* user) {
    auto* self = static_cast<AvahiPublisher*>(user);
    if (self->client_ == nullptr) self->client_ = client;  // during avahi_client_new
    switch (state) {
        // Entries published while the client was not running get their records now.
        case AVAHI_CLIENT_S_RUNNING:
            self->commitAll();
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The daemon renames its host; the records go out again once it runs.
            for (auto& [name, entry] : self->entries_)
                if (entry.group) avahi_entry_group_reset(entry.group);
            break;
        case AVAHI_CLIENT_FAILURE:
            // The daemon went away: wait for the next one and announce everything to it.
            for (auto& [name, entry] : self->entries_) entry.group = nullptr;
            avahi_client_free(self->client_);
            self->client_ = nullptr;
            {
                int error = 0;
                // client_ is null while this runs, so a callback fired during avahi_client_new
                // stores the new client at the top of OnClient.
                self->client_ = avahi_client_new(
                    avahi_threaded_poll_get(self->poll_), AVAHI_CLIENT_NO_FAIL,
                    [](AvahiClient* c, AvahiClientState s, void* u) { OnClient(c, s, u); }, self,
                    &error);
            }
            break;
        default:
            break;
    }
}
