// Fuzz entry for everything that reads a datagram from the local ConMon service or from a
// client. Every decoder runs on every input, valid or not: each must stay inside the bytes it
// was given. Built into the tests, which replay mutated messages through it under ASan.
#include <cstddef>
#include <cstdint>

#include "dante/conmon/conmon_message.h"
#include "dante/conmon/local_events.h"
#include "dante/conmon/local_requests.h"
#include "dante/conmon/local_validate.h"
#include "dante/conmon/service_probe.h"

int FuzzLocalMessage(const std::uint8_t* data, std::size_t size) {
    int seen = ValidateLocalMessage(data, size);
    seen += IsLocalServiceMessage(data, size);
    ConnectInfo connect;
    seen += DecodeConnectResponse(data, size, connect);
    NetworkSet networks;
    seen += DecodeNetworksChanged(data, size, networks);
    char name[kLocalDnsNameField + 1];
    seen += DecodeNameEvent(data, size, kLocalDnsNameField, name);
    SubscriptionList list;
    if (DecodeSubscriptionList(data, size, list)) {
        SubscriptionRecord record;
        for (std::size_t i = 0; i < list.count; ++i)
            seen += DecodeSubscriptionRecord(data, size, list, i, record);
    }
    ChannelMessageEvent event;
    if (DecodeChannelMessageEvent(data, size, event)) {
        ConMonHead head;
        seen += DecodeConMonHead(event.message, event.messageSize, head);
    }
    ConnectRequest connectRequest;
    seen += DecodeConnectRequest(data, size, connectRequest);
    RegisterRequest registerRequest;
    seen += DecodeRegisterRequest(data, size, registerRequest);
    SubscribeRequest subscribeRequest;
    seen += DecodeSubscribeRequest(data, size, subscribeRequest);
    SendMessageRequest sendRequest;
    seen += DecodeSendMessageRequest(data, size, sendRequest);
    return seen;
}
