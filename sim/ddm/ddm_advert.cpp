/*
 * Announces Domain Manager DNS-SD records through the avahi daemon, with avahi's calls driven by
 * its own threaded poll. start makes the poll, connects a client to it and starts the poll thread;
 * publish works only after that, putting each entry in a fresh entry group under the poll lock.
 * stop halts the thread and frees client and poll, which withdraws every group. Each entry becomes
 * either an SRV/TXT service or a bare PTR record, plus an optional address record.
 */
#include "sim/ddm/ddm_advert.h"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include <vector>

#include "discovery/dnssd/dnssd_names.h"

namespace {

// As long as avahi's own PTR records live.
constexpr std::uint32_t kPtrTtl = 4500;
// Time to live, in seconds, of the optional A record.
constexpr std::uint32_t kAddressTtl = 120;

}  // namespace

struct DdmAdvert::Impl {
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    // Set only once the poll thread has started; stop halts the thread only when it is set.
    bool running = false;

    // Returns the first negative avahi error, or else the result of committing the group. An empty
    // host leaves the SRV target to avahi, the daemon's own host name.
    int add(AvahiEntryGroup* group, const DdmAdvertEntry& e) {
        const char* host = e.host.empty() ? nullptr : e.host.c_str();
        if (e.srv) {
            AvahiStringList* txt = nullptr;
            for (const std::string& entry : e.txt) txt = avahi_string_list_add(txt, entry.c_str());
            const int r = avahi_entry_group_add_service_strlst(
                group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0), e.instance.c_str(),
                kDdmServiceType, nullptr, host, e.port, txt);
            avahi_string_list_free(txt);
            if (r < 0) return r;
        } else {
            // The instance name is one label, whatever it holds (kDdmServiceType's two labels).
            std::vector<std::uint8_t> target;
            // The PTR data is the wire-form name "<instance>._dante-ddm-c._tcp.local", published
            // under the record name "_dante-ddm-c._tcp.local".
            if (!DnssdEncodeWireName({e.instance, "_dante-ddm-c", "_tcp", "local"}, target))
                return AVAHI_ERR_INVALID_SERVICE_NAME;
            const int r = avahi_entry_group_add_record(
                group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0),
                (std::string(kDdmServiceType) + ".local").c_str(), AVAHI_DNS_CLASS_IN,
                AVAHI_DNS_TYPE_PTR, kPtrTtl, target.data(), target.size());
            if (r < 0) return r;
        }
        // The address record needs a named host; with an empty host the address is ignored.
        if (!e.address.empty() && host != nullptr) {
            in_addr a{};
            // inet_pton returns 1 only for valid dotted IPv4 text.
            if (inet_pton(AF_INET, e.address.c_str(), &a) != 1) return AVAHI_ERR_INVALID_ADDRESS;
            const int r = avahi_entry_group_add_record(
                group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0), host,
                AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_A, kAddressTtl, &a, sizeof(a));
            if (r < 0) return r;
        }
        return avahi_entry_group_commit(group);
    }
};

DdmAdvert::DdmAdvert() : impl_(std::make_unique<Impl>()) {}

DdmAdvert::~DdmAdvert() {
    stop();
}

// Every failure after the poll exists calls stop to release what was made, leaving running false.
bool DdmAdvert::start(std::string& error) {
    Impl& m = *impl_;
    m.poll = avahi_threaded_poll_new();
    if (m.poll == nullptr) {
        error = "cannot make avahi's poll";
        return false;
    }
    int avahiError = 0;
    m.client = avahi_client_new(avahi_threaded_poll_get(m.poll), AvahiClientFlags(0), nullptr,
                                nullptr, &avahiError);
    if (m.client == nullptr) {
        error = std::string("the system's DNS-SD service (avahi-daemon) is not running (") +
                avahi_strerror(avahiError) + ")";
        stop();
        return false;
    }
    if (avahi_threaded_poll_start(m.poll) < 0) {
        error = "cannot start avahi's poll thread";
        stop();
        return false;
    }
    m.running = true;
    return true;
}

bool DdmAdvert::publish(const DdmAdvertEntry& entry, std::string& error) {
    Impl& m = *impl_;
    if (!m.running) {
        error = "not started";
        return false;
    }
    // The poll thread also uses the client, so the group calls run under its lock.
    avahi_threaded_poll_lock(m.poll);
    // The group lives as long as the client: avahi_client_free releases it.
    AvahiEntryGroup* group = avahi_entry_group_new(m.client, nullptr, nullptr);
    // A failed group creation reports the client's last error instead.
    const int r = group ? m.add(group, entry) : avahi_client_errno(m.client);
    avahi_threaded_poll_unlock(m.poll);
    if (r < 0) error = std::string("avahi refused the announcement: ") + avahi_strerror(r);
    return r >= 0;
}

// Each pointer is nulled after freeing, so a stop followed by the destructor's stop frees nothing
// twice. The thread halts before the client it drives is freed.
void DdmAdvert::stop() {
    Impl& m = *impl_;
    if (m.running) avahi_threaded_poll_stop(m.poll);
    m.running = false;
    if (m.client) avahi_client_free(m.client);
    m.client = nullptr;
    if (m.poll) avahi_threaded_poll_free(m.poll);
    m.poll = nullptr;
}
