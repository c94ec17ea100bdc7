#include "discovery/unicast_dns/nslookup.h"

#include <ares.h>
#include <arpa/inet.h>

#include <cstring>
#include <mutex>

#include "discovery/unicast_dns/nslookup_reply.h"

namespace {

enum SlotState { kFree = 0, kFailed = 1, kSent = 2, kAnswered = 3 };

constexpr int kClassIn = 1;

struct Slot {
    SlotState state = kFree;
    std::string name;
    std::uint16_t type = 0;
    NslookupAnswerFn fn = nullptr;
    void* user = nullptr;
    std::uint32_t generation = 0;  // changes with every new query and cancel
};

// What a send hands c-ares to come back with.
struct SendTag {
    NslookupClient* client;
    int slot;
    std::uint32_t generation;
};

}  // namespace

struct NslookupClient {
    EventLoop* loop = nullptr;
    ares_channel channel = nullptr;
    bool serverSet = false;
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    Slot slots[kNslookupSlots];
    std::uint32_t nextGeneration = 1;
    EventTime resendInterval{3, 0};
    EventTimer* resendTimer = nullptr;
    EventTimer* aresTimer = nullptr;
    NslookupAnswerFn defaultFn = nullptr;
    void* defaultUser = nullptr;
    bool destroying = false;
};

namespace {

void UpdateAresTimer(NslookupClient* c) {
    if (c->destroying) return;
    timeval tv{};
    if (ares_timeout(c->channel, nullptr, &tv) == nullptr) {
        event_timer_cancel(c->aresTimer);
        return;
    }
    event_timer_arm(c->aresTimer, EventTime{tv.tv_sec, static_cast<std::int32_t>(tv.tv_usec)});
}

void OnReadable(EventLoop*, int fd, void* user) {
    auto* c = static_cast<NslookupClient*>(user);
    ares_process_fd(c->channel, fd, ARES_SOCKET_BAD);
    UpdateAresTimer(c);
}

void OnWritable(EventLoop*, int fd, void* user) {
    auto* c = static_cast<NslookupClient*>(user);
    ares_process_fd(c->channel, ARES_SOCKET_BAD, fd);
    UpdateAresTimer(c);
}

void OnAresTimer(EventLoop*, EventTimer*, void* user) {
    auto* c = static_cast<NslookupClient*>(user);
    ares_process_fd(c->channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    UpdateAresTimer(c);
}

// c-ares opens and closes its sockets itself and tells us what to watch.
void OnSocketState(void* user, ares_socket_t fd, int readable, int writable) {
    auto* c = static_cast<NslookupClient*>(user);
    event_loop_remove_socket(c->loop, fd, SocketReadiness::Read);
    event_loop_remove_socket(c->loop, fd, SocketReadiness::Write);
    if (readable) event_loop_add_socket(c->loop, fd, SocketReadiness::Read, OnReadable, c);
    if (writable) event_loop_add_socket(c->loop, fd, SocketReadiness::Write, OnWritable, c);
}

void HandleReply(NslookupClient* c, const SendTag& tag, const unsigned char* message, int size) {
    int rcode = 0;
    std::vector<NslookupRecord> records;
    if (message == nullptr || size <= 0 ||
        !NslookupParseReply(message, static_cast<std::size_t>(size), &rcode, records))
        return;  // a reply we cannot read counts as none: the query is sent again
    if (rcode != 0) {
        Slot& slot = c->slots[tag.slot];
        if (slot.generation != tag.generation || slot.state != kSent) return;
        slot.state = kFailed;
        slot.fn(slot.user, rcode, nullptr);
        return;
    }
    for (const NslookupRecord& record : records) {
        bool taken = false;
        for (Slot& slot : c->slots) {
            if (slot.state != kSent && slot.state != kAnswered) continue;
            if (slot.type != kNslookupTypeAny && slot.type != record.type) continue;
            if (!NslookupSameName(slot.name, record.name)) continue;
            slot.state = kAnswered;
            taken = true;
            // The handler may cancel queries or add new ones; a freed slot is skipped above.
            slot.fn(slot.user, 0, &record);
            break;
        }
        if (!taken && c->defaultFn) c->defaultFn(c->defaultUser, 0, &record);
    }
}

void OnAresReply(void* arg, int status, int /*timeouts*/, unsigned char* message, int size) {
    auto* tag = static_cast<SendTag*>(arg);
    NslookupClient* c = tag->client;
    // Time-outs and unreachable servers are left to the resend timer.
    const bool replied = status == ARES_SUCCESS || status == ARES_ENOTFOUND ||
                         status == ARES_ESERVFAIL || status == ARES_EREFUSED ||
                         status == ARES_EFORMERR || status == ARES_ENOTIMP;
    if (!c->destroying && replied) HandleReply(c, *tag, message, size);
    delete tag;
}

bool Send(NslookupClient* c, int index) {
    Slot& slot = c->slots[index];
    unsigned char* query = nullptr;
    int length = 0;
    if (ares_create_query(slot.name.c_str(), kClassIn, slot.type, 0, 1, &query, &length, 0) !=
        ARES_SUCCESS)
        return false;
    ares_send(c->channel, query, length, OnAresReply, new SendTag{c, index, slot.generation});
    ares_free_string(query);
    event_timer_arm(c->resendTimer, c->resendInterval);
    UpdateAresTimer(c);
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
    ares_options options{};
    // One try per send, as long as the resend interval: unanswered queries are sent again by
    // our own timer, so the EventLoop's clock decides when.
    options.flags = ARES_FLAG_NOCHECKRESP | ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES;
    options.timeout = 3000;
    options.tries = 1;
    options.sock_state_cb = OnSocketState;
    options.sock_state_cb_data = c;
    const int mask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_SOCK_STATE_CB;
    if (ares_init_options(&c->channel, &options, mask) != ARES_SUCCESS ||
        event_timer_new(loop, OnResendTimer, c, &c->resendTimer) != SdkError::SUCCESS ||
        event_timer_new(loop, OnAresTimer, c, &c->aresTimer) != SdkError::SUCCESS) {
        nslookup_delete(c);
        return SdkError::NOMEMORY;
    }
    *out = c;
    return SdkError::SUCCESS;
}

void nslookup_delete(NslookupClient* c) {
    if (c == nullptr) return;
    c->destroying = true;
    if (c->channel) ares_destroy(c->channel);  // ends every query (tags freed) and socket
    if (c->resendTimer) event_timer_delete(c->resendTimer);
    if (c->aresTimer) event_timer_delete(c->aresTimer);
    delete c;
}

SdkError nslookup_set_server(NslookupClient* c, std::uint32_t address, std::uint16_t port) {
    if (c == nullptr) return SdkError::INVALIDPARAMETER;
    if (c->serverSet && c->address == address && c->port == port) return SdkError::SUCCESS;
    ares_addr_port_node server{};
    server.family = AF_INET;
    server.addr.addr4.s_addr = address;
    server.udp_port = port;
    server.tcp_port = port;
    if (ares_set_servers_ports(c->channel, &server) != ARES_SUCCESS) return SdkError::NOMEMORY;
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
