// The payload router inside the domain facility: consumer numbers, and what it sends and
// delivers.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "dante/domain/domain_facility.h"
#include "dante/domain/domain_message_types.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One delivered block as the consumer saw it, kept in arrival order so tests can check both the
// count and the sequence order.
struct Heard {
    std::uint16_t type;
    std::uint16_t sequence;
};

// Fixture with one facility and one registered consumer, `number`. Every payload the facility
// sends is copied into `sent`, and every block delivered to the consumer is appended to `heard`.
class Router : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(domain_facility_new(nullptr, &facility), SdkError::SUCCESS);
        services.handler = this;
        // A captureless lambda is needed here because sendPayload is a plain function pointer. It
        // finds the fixture through `h`, which is the handler set on the line above, and reports
        // success so each send counts as passed on.
        services.sendPayload = [](void* h, const std::uint8_t* bytes, std::size_t n) {
            static_cast<Router*>(h)->sent.emplace_back(bytes, bytes + n);
            return SdkError::SUCCESS;
        };
        domain_facility_attach_handler(facility, &services);
        ASSERT_EQ(domain_facility_add_consumer(facility, &Router::Hear, this, &number),
                  SdkError::SUCCESS);
    }
    void TearDown() override { domain_facility_delete(facility); }

    // Called once per delivered block. When leaveAfterFirst is set, the consumer unregisters
    // itself from inside the callback, so the later blocks of the same message must no longer
    // reach it.
    static void Hear(void* user, const DomainMessageHead*, const DomainBlock* block) {
        auto* self = static_cast<Router*>(user);
        self->heard.push_back({block->type, block->sequence});
        if (self->leaveAfterFirst) domain_facility_remove_consumer(self->facility, self->number);
    }

    // A message to `to` from `from` with one empty block per sequence number given.
    Bytes Message(std::uint8_t kind, DomainEndpoint to, DomainEndpoint from,
                  std::vector<std::uint16_t> sequences) {
        std::uint8_t buffer[kDomainMessageCapacity];
        DomainMessageBuilder b(buffer, sizeof(buffer));
        b.start(kind, to, from);
        for (std::uint16_t s : sequences) b.beginBlock(kDomainChannelMessage, s, 0, 0);
        std::size_t length = 0;
        // EXPECT is used rather than ASSERT because gtest's ASSERT macros can only be used in
        // functions that return void.
        EXPECT_EQ(b.finish(&length), SdkError::SUCCESS);
        return Bytes(buffer, buffer + length);
    }

    DomainFacility* facility = nullptr;
    DomainHandlerServices services;
    std::uint16_t number = 0;
    std::vector<Bytes> sent;
    std::vector<Heard> heard;
    bool leaveAfterFirst = false;
};

// The loop runs 140000 times, which is more than twice the 65536 possible numbers, so allocation
// must wrap past 0xFFFF and still skip 0, 1, 0xFFFF and every number in use. One number in each
// 1000 is kept, giving 140 kept plus `number`, which is 141 entries in `seen` against the check
// for more than 100.
TEST_F(Router, ConsumerNumbersAreUniqueAndNeverReserved) {
    std::set<std::uint16_t> seen{number};
    auto ignore = [](void*, const DomainMessageHead*, const DomainBlock*) {};
    // Go round the whole number space twice while numbers come and go.
    for (int i = 0; i < 140000; ++i) {
        std::uint16_t n = 0;
        ASSERT_EQ(domain_facility_add_consumer(facility, ignore, nullptr, &n), SdkError::SUCCESS);
        ASSERT_NE(n, 0);
        ASSERT_NE(n, 1);
        ASSERT_NE(n, 0xFFFF);
        ASSERT_NE(n, number);  // still registered
        if (i % 1000 == 0)
            seen.insert(n);  // a few stay for good
        else
            domain_facility_remove_consumer(facility, n);
    }
    EXPECT_GT(seen.size(), 100u);
    std::uint16_t n = 0;
    // A null callback is refused.
    EXPECT_EQ(domain_facility_add_consumer(facility, nullptr, nullptr, &n),
              SdkError::INVALIDPARAMETER);
}

// A request sent with source consumer 0 gets the sender's number filled in. The refused sends and
// the send made with no handler never reach sendPayload, so `sent` ends with only the first
// request and the response.
TEST_F(Router, SendFillsTheSourceConsumerOfRequestsAndChecksBothEnds) {
    Bytes m = Message(kDomainKindRequest, kDomainManagerEndpoint, {0, 0}, {1});
    ASSERT_EQ(domain_facility_send_message(facility, number, m.data(), m.size()),
              SdkError::SUCCESS);
    ASSERT_EQ(sent.size(), 1u);
    DomainMessageHead head;
    ASSERT_EQ(ReadDomainMessageHead(sent[0].data(), sent[0].size(), &head), SdkError::SUCCESS);
    EXPECT_EQ(head.source.consumer, number);
    EXPECT_EQ(head.destination, kDomainManagerEndpoint);

    // A request from another consumer's number is refused; a response keeps its source.
    m = Message(kDomainKindRequest, kDomainManagerEndpoint, {0, 77}, {1});
    EXPECT_EQ(domain_facility_send_message(facility, number, m.data(), m.size()),
              SdkError::INVALIDDATA);
    m = Message(kDomainKindResponse, kDomainManagerEndpoint, {5, 77}, {1});
    EXPECT_EQ(domain_facility_send_message(facility, number, m.data(), m.size()),
              SdkError::SUCCESS);

    // Without the source or destination option (both options cut from the header).
    m = Message(kDomainKindRequest, kDomainManagerEndpoint, {0, 0}, {1});
    // With only the source option's type overwritten, the send fails with INVALIDDATA. Once the
    // destination's type is overwritten too, the result becomes NOTFOUND.
    m[17] = 0x42;  // the source option's type: an option nobody reads
    EXPECT_EQ(domain_facility_send_message(facility, number, m.data(), m.size()),
              SdkError::INVALIDDATA);
    m[9] = 0x42;  // the destination option's type
    EXPECT_EQ(domain_facility_send_message(facility, number, m.data(), m.size()),
              SdkError::NOTFOUND);

    // With no handler attached, a send fails with NOTINITIALISED and nothing is sent.
    domain_facility_attach_handler(facility, nullptr);
    m = Message(kDomainKindRequest, kDomainManagerEndpoint, {0, 0}, {1});
    EXPECT_EQ(domain_facility_send_message(facility, number, m.data(), m.size()),
              SdkError::NOTINITIALISED);
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(Router, DeliveryFollowsTheDestination) {
    // A message is delivered only when it carries a source option and its destination consumer is
    // a registered, non-reserved number. The node value does not have to match, except that node 0
    // is refused.
    const DomainEndpoint from{0x0A0B0C0D, 0};
    struct {
        const char* what;
        DomainEndpoint to;
        bool source;
        bool delivered;
    } cases[] = {
        {"to the consumer", {0x01020304, number}, true, true},
        {"node 0", {0, number}, true, false},
        {"consumer 0", {0x01020304, 0}, true, false},
        {"consumer 0xFFFF", {0x01020304, 0xFFFF}, true, false},
        {"consumer 1", {0x01020304, 1}, true, false},
        {"a consumer nobody has",
         {0x01020304, static_cast<std::uint16_t>(number + 1)},
         true,
         false},
        {"no source option", {0x01020304, number}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        heard.clear();
        Bytes m = Message(kDomainKindRequest, c.to, from, {5});
        if (!c.source) m[17] = 0x42;
        domain_facility_payload_received(facility, m.data(), m.size());
        EXPECT_EQ(heard.size(), c.delivered ? 1u : 0u);
    }
    // Cut below the fixed header: nothing read, nothing delivered.
    Bytes m = Message(kDomainKindRequest, {1, number}, from, {5});
    heard.clear();
    // Only 7 bytes are passed, which is shorter than the fixed header, so the message is dropped
    // before any block is read.
    domain_facility_payload_received(facility, m.data(), 7);
    EXPECT_TRUE(heard.empty());
}

TEST_F(Router, BlocksArriveInOrderUntilTheConsumerLeaves) {
    // The blocks have sequences 7, 8 and 9 and arrive in that order. On the replay, the consumer
    // removes itself inside the first block, so only 1 of the 3 blocks is heard.
    Bytes m = Message(kDomainKindRequest, {1, number}, {2, 0}, {7, 8, 9});
    domain_facility_payload_received(facility, m.data(), m.size());
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].sequence, 7);
    EXPECT_EQ(heard[2].sequence, 9);
    heard.clear();
    leaveAfterFirst = true;
    domain_facility_payload_received(facility, m.data(), m.size());
    EXPECT_EQ(heard.size(), 1u);
}

}  // namespace
