#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "bootloader/session/transport.h"
#include "dante/runtime/sdk_error.h"

class Clock;
struct ClientConfig;
struct ConMonClient;
struct ConMonMessageView;
struct PendingRequest;

// The maker's vendor id: "VornaE" and two zero bytes, compared as 8 raw bytes.
inline constexpr std::uint8_t kVornaVendorId[8] = {'V', 'o', 'r', 'n', 'a', 'E', 0, 0};
// Every control message to a unit carries this message code.
inline constexpr std::uint16_t kVendorMessageCode = 0xFFFF;
// DanteLock waits of send and receive are never shorter than this.
inline constexpr std::uint32_t kTransportLockFloorMs = 2000;

// What went wrong with sends, for the owner to report.
struct ConMonTransportStats {
    // Sends that never left: the lock, the frame, or the client refused them.
    std::uint32_t sendsFailed = 0;
    // Sends whose acceptance by the service did not arrive in time.
    std::uint32_t acceptancesLost = 0;
};

// What the transports to one unit found on their way to it, kept by their owner across the
// transports it makes, so that a unit that does not answer is reported with the routes tried.
struct ConMonRouteNotes {
    // What the Domain Manager said when asked whether it knows the unit; empty when not asked.
    std::string domainManager;
    // The route the last transport took, and what last went wrong on it (empty: nothing).
    std::string route;
    std::string problem;
    // One sentence, e.g. "Routes tried: the Domain Manager (it does not know the unit), then
    // the local ConMon service (the unit did not answer)."; empty when no Domain Manager was
    // involved.
    std::string text() const;
};

struct ConMonTransportOptions {
    // The local ConMon service's UDP port on 127.0.0.1.
    std::uint16_t servicePort = 8900;
    // The tick of every wait; null: the system clock.
    Clock* clock = nullptr;
    // Where the transport writes its notes; null: nowhere (they are logged either way).
    std::shared_ptr<ConMonRouteNotes> notes;
};

// Where both routes reach devices, how long opening waits for the Domain Manager to say
// whether it knows the unit before the local service is taken (as long as a message waits for
// its device on the domain route).
inline constexpr std::uint32_t kRouteLookupMs = 2000;

// The pipe to one unit through the local Dante ConMon service: each bootloader frame travels
// as the TransportFrame body of a vendor-specific control message addressed to the unit's
// Dante device name, and the unit's answers come back as status messages from that device.
// Every operation takes DanteLock and turns the Dante EventLoop itself while it waits.
class ConMonTransport : public Transport {
  public:
    // Stores the unit's name (may be null); opens nothing.
    explicit ConMonTransport(const char16_t* deviceName, ConMonTransportOptions options = {});
    ~ConMonTransport() override;
    ConMonTransport(const ConMonTransport&) = delete;
    ConMonTransport& operator=(const ConMonTransport&) = delete;

    int open(std::uint32_t timeout_ms) override;
    int isOpen() override { return open_; }
    int close() override;
    int send(const std::uint8_t* data, int length, std::uint32_t timeout_ms) override {
        return sendFrame(data, length, 0, timeout_ms);
    }
    int receive(std::uint8_t* buffer, int capacity, std::uint32_t timeout_ms) override {
        return receiveFrame(buffer, capacity, 0, timeout_ms);
    }
    std::u16string kindName() override { return u"CONMON"; }
    std::size_t largestMessage() override;
    // 1 when the local service accepted the message for delivery, else 0.
    virtual int sendFrame(const std::uint8_t* data, int length, std::uint32_t frameId,
                          std::uint32_t timeout_ms);
    // The payload bytes placed in `buffer`, 0 when none.
    virtual int receiveFrame(std::uint8_t* buffer, int capacity, std::uint32_t frameId,
                             std::uint32_t timeout_ms);

    const char* deviceName() const { return deviceName_.get(); }
    int connectionState() const { return connectionState_; }
    ConMonTransportStats stats() const { return stats_; }

  private:
    static void onStateChanged(ConMonClient* client);
    static void onRegistered(ConMonClient* client, PendingRequest* request, SdkError status);
    static void onSubscribed(ConMonClient* client, PendingRequest* request, SdkError status);
    static void onSent(ConMonClient* client, PendingRequest* request, SdkError status);
    static void onFound(ConMonClient* client, PendingRequest* request, SdkError status);
    static void onStatusMessage(ConMonClient* client, std::uint16_t channelType,
                                std::uint16_t index, const ConMonMessageView* message,
                                const std::uint8_t* body);

    // Turns the EventLoop until `done()` holds or `timeout_ms` have passed since `start`.
    // Tests first, then one pass before each look at the clock; true when `done()` held.
    template <typename Done>
    bool waitFor(Done done, std::uint32_t start, std::uint32_t timeout_ms);
    int failOpen(const std::string& problem);
    // Where both routes reach devices: the Domain Manager's route when it knows the unit, else
    // the local service's.
    void chooseRoute(std::uint32_t start, std::uint32_t timeout_ms);
    void note(const std::string& problem);
    // Counts and logs a send that did not go out; 0.
    int notSent(const char* reason);
    void releaseClient();
    void dropReply();

    std::unique_ptr<char[]> deviceName_;
    ClientConfig* config_ = nullptr;
    ConMonClient* client_ = nullptr;
    int connectionState_ = 0;
    int subscribed_ = 0;
    SdkError subscribeStatus_ = SdkError::SUCCESS;
    int registered_ = 0;
    SdkError registerStatus_ = SdkError::SUCCESS;
    int sent_ = 0;
    SdkError sendStatus_ = SdkError::SUCCESS;
    int found_ = 0;
    SdkError foundStatus_ = SdkError::SUCCESS;
    int replyHeld_ = 0;
    std::unique_ptr<std::uint8_t[]> reply_;
    std::uint16_t replyLength_ = 0;
    int open_ = 0;
    ConMonTransportStats stats_;

    ConMonTransportOptions options_;
    Clock& clock_;
};
