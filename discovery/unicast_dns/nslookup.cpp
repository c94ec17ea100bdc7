#include "discovery/unicast_dns/nslookup.h"

#include <ares.h>
#include <arpa/inet.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>

#include "common/ignore_result.h"
#include "discovery/unicast_dns/nslookup_reply.h"
#include "platform/udp_socket.h"

namespace {

enum SlotState { kFree = 0, kFailed = 1, kSent = 2, kAnswered = 3 };

constexpr int kClassIn = 1;
// The largest reply taken over UDP (EDNS is not offered, so 512 is the most a server sends;
// room for more costs nothing).
constexpr std::size_t kReplyCapacity = 4096;

struct Slot {
    SlotState state = kFree;
    std::string name;
    std::uint16_t type = 0;
    NslookupAnswerFn fn = nullptr;
    void* user = nullptr;
    std::uint32_t generation = 0;  // changes with every new query and cancel
    std::uint16_t id = 0;          // of the latest send: only a reply under it counts
};

}  // namespace

struct NslookupClient {
    EventLoop* loop = nullptr;
    int socket = -1;  // connected to the server
    bool serverSet = false;
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    Slot slots[kNslookupSlots];
    std::uint32_t nextGeneration = 1;
    EventTime resendInterval{3, 0};
    EventTimer* resendTimer = nullptr;
    NslookupAnswerFn defaultFn = nullptr;
    void* defaultUser = nullptr;
};

namespace {

// Message ids come from the kernel's random source, so that nobody who sees neither the query
// nor the reply can forge an answer by guessing; a later send of the same query gets a new one.
std::uint16_t RandomId() {
    std::uint16_t id = 0;
    if (getrandom(&id, sizeof id, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof id)) return id;
    static std::random_device device;  // only while the kernel's pool is not ready yet
    return static_cast<std::uint16_t>(device());
}

// An id no other outstanding query uses, so that a reply names one query only.
std::uint16_t FreshId(const NslookupClient* c, int index) {
    for (;;) {
        const std::uint16_t id = RandomId();
        bool taken = false;
        for (int i = 0; i < kNslookupSlots; ++i)
            taken = taken || (i != index && c->slots[i].state == kSent && c->slots[i].id == id);
        if (!taken) return id;
    }
}

// The query a reply answers: the one whose latest send went out under the reply's id, asking
// the same question (name, type, class IN). Anything else is stale or forged.
Slot* QueryOf(NslookupClient* c, const NslookupQuestion& q) {
    if (q.count != 1 || q.rrclass != kClassIn) return nullptr;
    for (Slot& slot : c->slots) {
        if (slot.state != kSent || slot.id != q.id) continue;
        if (slot.type == q.type && NslookupSameName(slot.name, q.name)) return &slot;
    }
    return nullptr;
}

void HandleReply(NslookupClient* c, const std::uint8_t* message, std::size_t size) {
    int rcode = 0;
    std::vector<NslookupRecord> records;
    NslookupQuestion question;
    if (!NslookupParseReply(message, size, &rcode, records, &question))
        return;  // a reply we cannot read counts as none: the query is sent again
    Slot* asked = QueryOf(c, question);
    if (asked == nullptr) return;
    if (rcode != 0) {
        asked->state = kFailed;
        asked->fn(asked->user, rcode, nullptr);
        return;
    }
    const std::uint32_t generation = asked->generation;
    asked->state = kAnswered;
    for (const NslookupRecord& record : records) {
        bool taken = false;
        // The asking query takes its records; others of the reply go to the default callback.
        // The handler may cancel queries or add new ones: the slot is checked again each time.
        if (asked->generation == generation && asked->state == kAnswered &&
            (asked->type == kNslookupTypeAny || asked->type == record.type) &&
            NslookupSameName(asked->name, record.name)) {
            taken = true;
            asked->fn(asked->user, 0, &record);
        }
        if (!taken && c->defaultFn) c->defaultFn(c->defaultUser, 0, &record);
    }
}

void OnReadable(EventLoop*, int fd, void* user) {
    auto* c = static_cast<NslookupClient*>(user);
    std::uint8_t reply[kReplyCapacity];
    for (int i = 0; i < 16 && fd == c->socket; ++i) {
        std::size_t got = 0;
        const int e = UdpRecv(fd, reply, sizeof reply, &got);
        if (e == EAGAIN || e == EWOULDBLOCK) return;
        // A server that is not there (ECONNREFUSED) is left to the resend timer.
        if (e != 0) continue;
        HandleReply(c, reply, got);
    }
}

void CloseSocket(NslookupClient* c) {
    if (c->socket < 0) return;
    IgnoreResult(event_loop_remove_socket(c->loop, c->socket, SocketReadiness::Read),
                 "a socket that is not watched has nothing to remove");
    SocketClose(c->socket);
    c->socket = -1;
}

bool Send(NslookupClient* c, int index) {
    Slot& slot = c->slots[index];
    unsigned char* query = nullptr;
    int length = 0;
    const std::uint16_t id = FreshId(c, index);
    if (ares_create_query(slot.name.c_str(), kClassIn, slot.type, id, 1, &query, &length, 0) !=
        ARES_SUCCESS)
        return false;
    slot.id = id;
    // A send that fails (no route yet, the server refused the last datagram) is tried again by
    // the resend timer like an unanswered one.
    if (c->socket >= 0) UdpSend(c->socket, query, static_cast<std::size_t>(length));
    ares_free_string(query);
    IgnoreResult(event_timer_arm(c->resendTimer, c->resendInterval),
                 "a live timer of our own fails to arm only without memory");
    return true;
}

void OnResendTimer(EventLoop*, EventTimer*, void* user) {
    auto* c = static_cast<NslookupClient*>(user);
    for (int i = 0; i < kNslookupSlots; ++i)
        if (c->slots[i].state == kSent) Send(c, i);
}

}  // namespace

SdkError nslookup_new(EventLoop* loop, NslookupClient** out) {
    static std::once_flag once;
    static int libraryStatus = ARES_SUCCESS;
    std::call_once(once, [] { libraryStatus = ares_library_init(ARES_LIB_INIT_ALL); });
    if (loop == nullptr || out == nullptr) return SdkError::INVALIDPARAMETER;
    if (libraryStatus != ARES_SUCCESS) return SdkError::NOMEMORY;
    auto* c = new NslookupClient();
    c->loop = loop;
    if (event_timer_new(loop, OnResendTimer, c, &c->resendTimer) != SdkError::SUCCESS) {
        nslookup_delete(c);
        return SdkError::NOMEMORY;
    }
    *out = c;
    return SdkError::SUCCESS;
}

void nslookup_delete(NslookupClient* c) {
    if (c == nullptr) return;
    CloseSocket(c);
    if (c->resendTimer) event_timer_delete(c->resendTimer);
    delete c;
}

SdkError nslookup_set_server(NslookupClient* c, std::uint32_t address, std::uint16_t port) {
    if (c == nullptr) return SdkError::INVALIDPARAMETER;
    if (c->serverSet && c->address == address && c->port == port) return SdkError::SUCCESS;
    CloseSocket(c);
    // A socket of its own per server: what still comes from the old one is never read.
    int fd = -1;
    if (UdpOpenConnected(ntohl(address), port, &fd) != 0) return SdkError::NOMEMORY;
    if (event_loop_add_socket(c->loop, fd, SocketReadiness::Read, OnReadable, c) !=
        SdkError::SUCCESS) {
        SocketClose(fd);
        return SdkError::NOMEMORY;
    }
    c->socket = fd;
    c->serverSet = true;
    c->address = address;
    c->port = port;
    for (int i = 0; i < kNslookupSlots; ++i)
        if (c->slots[i].state == kSent) Send(c, i);
    return SdkError::SUCCESS;
}

void nslookup_set_default_callback(NslookupClient* c, NslookupAnswerFn fn, void* user) {
    c->defaultFn = fn;
    c->defaultUser = user;
}

void nslookup_set_resend_interval(NslookupClient* c, EventTime interval) {
    c->resendInterval = interval;
}

SdkError nslookup_add_query(NslookupClient* c, const char* name, std::uint16_t type,
                            NslookupAnswerFn fn, void* user, int* slotOut) {
    if (c == nullptr || name == nullptr || name[0] == 0 || fn == nullptr)
        return SdkError::INVALIDPARAMETER;
    if (!c->serverSet) return SdkError::INVALIDSTATE;
    int index = 0;
    while (index < kNslookupSlots && c->slots[index].state != kFree) ++index;
    if (index == kNslookupSlots) return SdkError::NOMEMORY;
    Slot& slot = c->slots[index];
    slot = Slot{kSent, name, type, fn, user, c->nextGeneration++};
    if (!slot.name.empty() && slot.name.back() == '.') slot.name.pop_back();
    if (!Send(c, index)) {
        slot = Slot{};
        return SdkError::INVALIDPARAMETER;
    }
    if (slotOut) *slotOut = index;
    return SdkError::SUCCESS;
}

void nslookup_cancel_query(NslookupClient* c, int index) {
    if (c == nullptr || index < 0 || index >= kNslookupSlots) return;
    c->slots[index] = Slot{};
    c->slots[index].generation = c->nextGeneration++;
}
