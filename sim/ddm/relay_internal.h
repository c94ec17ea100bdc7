#pragma once

// The state behind DdmRelay, shared by its files. Every member is guarded by `mutex`.
#include <deque>
#include <string>
#include <vector>

#include "dante/domain/device_record.h"
#include "dante/domain/domain_message_types.h"
#include "sim/conmon/hosted_unit.h"
#include "sim/ddm/relay.h"

// A unit the relays reach, with its node in the domain.
struct RelayUnitEntry : HostedUnit {
    std::uint32_t node = 0;
};

// A program's end: the connection and the consumer number its messages came from.
struct RelayPeer {
    RelaySessionId session = 0;
    DomainEndpoint endpoint;
    bool operator==(const RelayPeer&) const = default;
};

struct RelayBrowse {
    RelayPeer peer;
    std::uint32_t requestId = 0;
    std::uint16_t filterFlags = 0;
    std::string name;  // with the name filter
    std::uint8_t vendor[8] = {};
    std::vector<std::string> seen;  // units it was told about
};

struct RelaySubscription {
    RelayPeer peer;
    std::uint16_t channelType = 0;
    std::string name;
    std::uint16_t slot = 0;
};

struct RelayOutgoing {
    std::uint32_t dueMs = 0;
    RelaySessionId session = 0;
    std::vector<std::uint8_t> bytes;
};

struct DdmRelay::Impl {
    Sender sender;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;  // stats moved
    std::condition_variable wake;             // work for the relay's thread
    bool stopping = false;
    RelayFaults faults;
    RelayStats stats;
    std::vector<RelayUnitEntry> units;
    std::vector<RelayBrowse> browses;
    std::vector<RelaySubscription> subscriptions;
    std::deque<RelayOutgoing> outbox;
    std::uint16_t sequence = 0;  // of the relay's own requests; skips 0

    std::uint16_t nextSequence() {
        if (++sequence == 0) sequence = 1;
        return sequence;
    }
    // Queues a message for `session`, due after the delay in force.
    void queue(RelaySessionId session, const std::uint8_t* bytes, std::size_t length,
               std::uint32_t nowMs);

    RelayUnitEntry* unitByName(std::string_view name);
    RelayUnitEntry* unitByNode(std::uint32_t node);

    // Block handling (relay_blocks.cpp).
    void handleBlock(RelaySessionId session, const DomainMessageHead& head,
                     const DomainBlock& block, std::uint32_t nowMs);
    // A device update about `unit` (null: the ending of the subscription) to one browse.
    void sendUpdate(const RelayBrowse& browse, const RelayUnitEntry* unit, bool present,
                    std::uint32_t nowMs);
    void endBrowse(const RelayBrowse& browse, std::uint32_t nowMs);
    void answerSubscribe(const RelayPeer& peer, const DomainMessageHead& head,
                         const DomainBlock& block, const DomainSubscribeFields& f,
                         std::uint32_t nowMs);
    // The unit's due answers as channel messages to its status subscribers.
    void collectAnswers(std::uint32_t nowMs);
};

// The simulator's millisecond clock.
std::uint32_t RelayNowMs();
