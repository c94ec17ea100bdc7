#pragma once

// The simulated Domain Manager's relays: what it does with the DomainMessages a program sends
// over its link. It knows the simulated units by name and by node, answers browse
// subscriptions (by name for ConMon lookups, by vendor for device browses) with device updates,
// hands the ConMon messages of control messages to the unit they address, and sends the
// unit's answers back as channel messages to every program subscribed to its status channel.
// Register, subscribe and domain announcements are answered as a Domain Manager does.
//
// It does not care how payloads travel: the link server hands it each payload with the id of
// the connection it came on, and it sends through the Sender it was made with. One thread of
// its own collects the units' answers and sends delayed messages; every public function is
// thread-safe. The Sender is called without the relay's lock held.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dante/conmon/conmon_message.h"

class SimulatedUnit;

// Misbehaviour on demand; change it at any time with setFaults().
struct RelayFaults {
    bool unknownDevices = false;     // browses find no unit, so lookups by name never resolve
    std::uint16_t refuseBrowse = 0;  // nonzero: every browse subscribe is refused with it
    bool endBrowses = false;         // each browse subscription is ended right after its updates
    // Flag bits set in every device update that carries a device, as Domain Managers we did not
    // write do (also bit 0x1); the end of a subscription never carries a device.
    std::uint16_t updateFlags = 0;
    std::uint32_t delayMs = 0;  // everything the relay sends waits this long
};

struct RelayStats {
    std::uint32_t payloads = 0;          // payloads taken
    std::uint32_t malformed = 0;         // payloads or blocks that did not read
    std::uint32_t browseSubscribes = 0;  // accepted
    std::uint32_t browsesRefused = 0;
    std::uint32_t browseCancels = 0;
    std::uint32_t browsesEnded = 0;     // subscriptions the relay ended
    std::uint32_t deviceUpdates = 0;    // device updates sent
    std::uint32_t updateAnswers = 0;    // the programs' answers to them, any status
    std::uint32_t updateRefusals = 0;   // of those, answers with a nonzero status
    std::uint32_t controlMessages = 0;  // delivered to a unit
    std::uint32_t controlRefused = 0;   // to no known node, or too long for the route
    std::uint32_t channelMessages = 0;  // unit answers sent
    std::uint32_t channelAnswers = 0;   // the programs' answers to them
    std::uint32_t registers = 0;
    std::uint32_t subscribes = 0;
    std::uint32_t announcements = 0;
    std::uint32_t largestBody = 0;  // the longest ConMon body a control message carried
};

// The Domain Manager's end of one program's connection.
using RelaySessionId = std::uint64_t;

class DdmRelay {
  public:
    using Sender = std::function<void(RelaySessionId session, const std::vector<std::uint8_t>&)>;

    explicit DdmRelay(Sender sender);
    ~DdmRelay();
    DdmRelay(const DdmRelay&) = delete;
    DdmRelay& operator=(const DdmRelay&) = delete;

    // A unit the relay reaches; its node is given in the order units are added (0x0A000001,
    // 0x0A000002, ...). Returns the node.
    std::uint32_t addUnit(const std::string& name, const DeviceIdentity& identity,
                          std::shared_ptr<SimulatedUnit> unit);
    // The unit leaves the domain: every browse that saw it gets an update without services.
    void removeUnit(const std::string& name);

    // One payload a program sent on `session`.
    void handlePayload(RelaySessionId session, const std::uint8_t* bytes, std::size_t size);
    // The connection is gone: its browses and subscriptions with it.
    void sessionClosed(RelaySessionId session);
    // The Domain Manager ends every browse subscription now.
    void endBrowses();

    void setFaults(const RelayFaults& faults);
    RelayFaults faults() const;
    RelayStats stats() const;
    // Waits until `done(stats)` holds, at most `limit`; false on time-out.
    bool waitFor(const std::function<bool(const RelayStats&)>& done,
                 std::chrono::milliseconds limit) const;

    struct Impl;

  private:
    void run();

    std::unique_ptr<Impl> impl_;
    std::thread thread_;
};
