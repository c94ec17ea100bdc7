// The unicast DNS client on a loopback server the test plays, with the EventLoop's clock in the
// test's hand.
#include "discovery/unicast_dns/nslookup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "discovery/unicast_dns/nslookup_reply.h"
#include "tests/dante/fake_wall_clock.h"
#include "tests/discovery/dns_reply_builder.h"

namespace {

struct Answer {
    void* user;
    int error;
    NslookupRecord record;
    bool hasRecord;
};

class NslookupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(server_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t length = sizeof addr;
        getsockname(server_, reinterpret_cast<sockaddr*>(&addr), &length);
        ASSERT_EQ(event_loop_new(&loop_), SdkError::SUCCESS);
        event_loop_set_clock(loop_, FakeWallClock::Now, &clock_);
        ASSERT_EQ(nslookup_new(loop_, &client_), SdkError::SUCCESS);
        ASSERT_EQ(nslookup_set_server(client_, htonl(INADDR_LOOPBACK), ntohs(addr.sin_port)),
                  SdkError::SUCCESS);
        nslookup_set_default_callback(client_, OnAnswer, &unclaimed_);
    }
    void TearDown() override {
        nslookup_delete(client_);
        event_loop_delete(loop_);
        close(server_);
    }

    static void OnAnswer(void* user, int error, const NslookupRecord* record) {
        auto* self = *static_cast<NslookupTest**>(user);
        self->answers_.push_back(
            {user, error, record ? *record : NslookupRecord{}, record != nullptr});
    }

    // The next query the server receives within `limitMs` of passes; its bytes, or none.
    std::vector<std::uint8_t> receiveQuery(int limitMs) {
        for (int waited = 0; waited < limitMs; waited += 20) {
            processOnce(loop_);
            pollfd fd{server_, POLLIN, 0};
            if (poll(&fd, 1, 20) == 1) {
                std::vector<std::uint8_t> query(512);
                socklen_t length = sizeof from_;
                const ssize_t n = recvfrom(server_, query.data(), query.size(), 0,
                                           reinterpret_cast<sockaddr*>(&from_), &length);
                query.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
                return query;
            }
        }
        return {};
    }
    void reply(std::vector<std::uint8_t> bytes, const std::vector<std::uint8_t>& query) {
        bytes[0] = query[0];  // the query's id
        bytes[1] = query[1];
        sendto(server_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from_),
               sizeof from_);
    }
    void passUntil(std::size_t answers) {
        for (int i = 0; i < 50 && answers_.size() < answers; ++i) processOnce(loop_);
    }

    FakeWallClock clock_;
    EventLoop* loop_ = nullptr;
    NslookupClient* client_ = nullptr;
    int server_ = -1;
    sockaddr_in from_{};
    NslookupTest* self_ = this;
    NslookupTest* unclaimed_ = this;
    std::vector<Answer> answers_;
};

TEST_F(NslookupTest, UnansweredQueryIsSentAgainEveryThreeSecondsUntilCancelled) {
    int slot = -1;
    ASSERT_EQ(nslookup_add_query(client_, "default._dante-ddm-c._tcp.example.", 33, OnAnswer,
                                 &self_, &slot),
              SdkError::SUCCESS);
    const auto first = receiveQuery(1000);
    ASSERT_FALSE(first.empty());
    clock_.advanceMs(2900);
    EXPECT_TRUE(receiveQuery(200).empty()) << "sent again before 3 s";
    clock_.advanceMs(200);
    const auto second = receiveQuery(1000);
    ASSERT_FALSE(second.empty()) << "not sent again after 3 s";
    EXPECT_TRUE(std::equal(first.begin() + 2, first.end(), second.begin() + 2, second.end()))
        << "the same question";
    nslookup_cancel_query(client_, slot);
    clock_.advanceMs(3100);
    EXPECT_TRUE(receiveQuery(200).empty()) << "a cancelled query was sent again";
    EXPECT_TRUE(answers_.empty());
}

TEST_F(NslookupTest, AnswersAreMatchedByNameWithoutRegardToCaseOrTrailingDot) {
    ASSERT_EQ(nslookup_add_query(client_, "Default._Dante-DDM-C._tcp.Example.", 33, OnAnswer,
                                 &self_, nullptr),
              SdkError::SUCCESS);
    const auto query = receiveQuery(1000);
    ASSERT_FALSE(query.empty());
    reply(DnsReplyBuilder(0, 0)
              .question("default._dante-ddm-c._tcp.example", 33)
              .record("", 33, DnsReplyBuilder::Srv(8443, "ddm.example"))
              .record("other.example", 33, DnsReplyBuilder::Srv(1, "x.example"))
              .bytes(),
          query);
    passUntil(2);
    ASSERT_EQ(answers_.size(), 2u);
    EXPECT_EQ(answers_[0].user, &self_);
    EXPECT_EQ(answers_[0].error, 0);
    EXPECT_EQ(answers_[0].record.port, 8443);
    EXPECT_EQ(answers_[0].record.target, "ddm.example");
    EXPECT_EQ(answers_[1].user, &unclaimed_) << "a record no query asked for";
    EXPECT_EQ(answers_[1].record.name, "other.example");
    // Answered: no more sends.
    clock_.advanceMs(3100);
    EXPECT_TRUE(receiveQuery(200).empty());
}

TEST_F(NslookupTest, ErrorReplyIsReportedOnceAndEndsTheResends) {
    ASSERT_EQ(nslookup_add_query(client_, "missing.example", 33, OnAnswer, &self_, nullptr),
              SdkError::SUCCESS);
    const auto query = receiveQuery(1000);
    ASSERT_FALSE(query.empty());
    reply(DnsReplyBuilder(0, 3).question("missing.example", 33).bytes(), query);
    passUntil(1);
    ASSERT_EQ(answers_.size(), 1u);
    EXPECT_EQ(answers_[0].error, 3);
    EXPECT_FALSE(answers_[0].hasRecord);
    clock_.advanceMs(3100);
    EXPECT_TRUE(receiveQuery(200).empty());
}

TEST_F(NslookupTest, SlotsRunOutAndComeBack) {
    int slots[kNslookupSlots];
    for (int& slot : slots)
        ASSERT_EQ(nslookup_add_query(client_, "a.example", 1, OnAnswer, &self_, &slot),
                  SdkError::SUCCESS);
    EXPECT_EQ(nslookup_add_query(client_, "b.example", 1, OnAnswer, &self_, nullptr),
              SdkError::NOMEMORY);
    nslookup_cancel_query(client_, slots[2]);
    int again = -1;
    EXPECT_EQ(nslookup_add_query(client_, "b.example", 1, OnAnswer, &self_, &again),
              SdkError::SUCCESS);
    EXPECT_EQ(again, slots[2]);
    nslookup_cancel_query(client_, again);
    EXPECT_EQ(nslookup_add_query(client_, "bad..name", 1, OnAnswer, &self_, nullptr),
              SdkError::INVALIDPARAMETER);
    EXPECT_EQ(nslookup_add_query(client_, "c.example", 1, OnAnswer, &self_, &again),
              SdkError::SUCCESS)
        << "a refused query leaves its slot free";
}

TEST(NslookupReply, MalformedRepliesAreRefused) {
    const auto good = DnsReplyBuilder(7, 0)
                          .question("a.example", 33)
                          .record("", 33, DnsReplyBuilder::Srv(80, "t.example"))
                          .bytes();
    int rcode = -1;
    std::vector<NslookupRecord> records;
    ASSERT_TRUE(NslookupParseReply(good.data(), good.size(), &rcode, records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "a.example");
    EXPECT_EQ(records[0].target, "t.example");
    for (std::size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_FALSE(NslookupParseReply(good.data(), cut, &rcode, records)) << cut;
    auto loop = good;
    loop[12 + 11 + 4] = 0xC0;  // the record's name points at itself
    loop[12 + 11 + 5] = static_cast<std::uint8_t>(12 + 11 + 4);
    EXPECT_FALSE(NslookupParseReply(loop.data(), loop.size(), &rcode, records));
    auto shortSrv =
        DnsReplyBuilder(7, 0).question("a.example", 33).record("", 33, {0, 0, 0}).bytes();
    EXPECT_FALSE(NslookupParseReply(shortSrv.data(), shortSrv.size(), &rcode, records));
}

}  // namespace
