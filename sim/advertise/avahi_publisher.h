#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "sim/advertise/unit_advert.h"

struct AvahiClient;
struct AvahiEntryGroup;
struct AvahiThreadedPoll;
struct AvahiTimeout;

// Announces units through the system's multicast DNS service (avahi-daemon), one entry group
// per unit: the service, the subtype PTR (a raw record, since avahi refuses a subtype label
// without a leading '_') and the host's address record. A name taken by someone else makes
// avahi's next alternative name, and the subtype PTR is pointed at it. When the daemon
// restarts, everything is announced again.
class AvahiPublisher {
  public:
    AvahiPublisher() = default;
    ~AvahiPublisher();
    AvahiPublisher(const AvahiPublisher&) = delete;
    AvahiPublisher& operator=(const AvahiPublisher&) = delete;

    // False, with the reason, when the daemon cannot be reached.
    bool start(std::string& error);
    void stop();

    // Announces (or announces anew) the unit, keyed by its instance name.
    void publish(const UnitAdvert& unit);
    // Sends the goodbye for the unit; publish() brings it back.
    void withdraw(const std::string& instance);
    // Withdraws the unit and announces it again after `delayMs`.
    void reannounceAfter(const std::string& instance, std::uint32_t delayMs);

    // The name the unit is announced under (changed by a collision); empty when unknown.
    std::string announcedName(const std::string& instance);

  private:
    struct Entry {
        AvahiPublisher* owner = nullptr;
        UnitAdvert unit;
        std::string name;  // the current instance name
        AvahiEntryGroup* group = nullptr;
        AvahiTimeout* comeBack = nullptr;
        bool wanted = true;
    };

    static void OnClient(AvahiClient* client, int state, void* user);
    static void OnGroup(AvahiEntryGroup* group, int state, void* user);
    static void OnComeBack(AvahiTimeout* timeout, void* user);
    // Under the poll's lock (or on its thread).
    void commit(Entry& entry);
    int addRecords(Entry& entry);
    static void takeNextName(Entry& entry);
    void drop(Entry& entry);
    void commitAll();

    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    bool running_ = false;
    std::map<std::string, Entry> entries_;
};
