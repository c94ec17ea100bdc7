// Publishes one shared PTR record through avahi-daemon's client interface, independently of
// the simulator's publisher: the subtype record that avahi-publish cannot make.
#pragma once

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/thread-watch.h>

#include <cstdint>
#include <string>
#include <vector>

class RawPtrPublisher {
  public:
    ~RawPtrPublisher() {
        if (poll_) avahi_threaded_poll_stop(poll_);
        if (client_) avahi_client_free(client_);
        if (poll_) avahi_threaded_poll_free(poll_);
    }

    // `name` holds the PTR, `rdata` is the target in wire form.
    bool publish(const std::string& name, const std::vector<std::uint8_t>& rdata) {
        poll_ = avahi_threaded_poll_new();
        int error = 0;
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0), nullptr,
                                   nullptr, &error);
        if (client_ == nullptr) return false;
        AvahiEntryGroup* group = avahi_entry_group_new(client_, nullptr, nullptr);
        if (group == nullptr) return false;
        if (avahi_entry_group_add_record(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                         AvahiPublishFlags(0), name.c_str(), AVAHI_DNS_CLASS_IN,
                                         AVAHI_DNS_TYPE_PTR, 4500, rdata.data(), rdata.size()) < 0)
            return false;
        return avahi_entry_group_commit(group) >= 0 && avahi_threaded_poll_start(poll_) >= 0;
    }

  private:
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
};
