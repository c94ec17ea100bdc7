// The unicast DNS client on a loopback server the test plays, with the EventLoop's clock in the
// test's hand.
#include "discovery/unicast_dns/nslookup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include "common/ignore_result.h"
#include "discovery/unicast_dns/nslookup_reply.h"
#include "tests/dante/fake_wall_clock.h"
#include "tests/discovery/dns_reply_builder.h"
#include "tests/discovery/loopback_dns_server.h"

namespace {

// One callback call as the tests record it: the user pointer it came with, the error code, a copy
// of the record (default-built when none came) and whether a record came.
struct Answer {
    void* user;
    int error;
    NslookupRecord record;
    bool hasRecord;
};

// Each test gets its own loop on the fake clock and a client pointed at the loopback server. A
// default callback takes answers that no query claims, and both callbacks append to answers_.
class NslookupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A zero port means the loopback socket could not be bound, so no query could reach the
        // server.
        ASSERT_NE(server_.port(), 0);
        ASSERT_EQ(event_loop_new(&loop_), SdkError::SUCCESS);
        // The loop reads the test's FakeWallClock, so time moves only when a test calls advanceMs
        // and resend timing does not depend on real time.
        event_loop_set_clock(loop_, FakeWallClock::Now, &clock_);
        ASSERT_EQ(nslookup_new(loop_, &client_), SdkError::SUCCESS);
        ASSERT_EQ(nslookup_set_server(client_, htonl(INADDR_LOOPBACK), server_.port()),
                  SdkError::SUCCESS);
        // Records that no query claims reach OnAnswer with &unclaimed_, so a test tells them from
        // claimed answers by the user pointer.
        nslookup_set_default_callback(client_, OnAnswer, &unclaimed_);
    }
    void TearDown() override {
        // The client is deleted before the loop it was made on.
        nslookup_delete(client_);
        event_loop_delete(loop_);
    }

    // user is &self_ or &unclaimed_, and both hold this, so one dereference finds the fixture.
    // user itself is stored unchanged to show which path delivered the answer.
    static void OnAnswer(void* user, int error, const NslookupRecord* record) {
        auto* self = *static_cast<NslookupTest**>(user);
        self->answers_.push_back(
            {user, error, record ? *record : NslookupRecord{}, record != nullptr});
    }

    // The next query the server receives within `limitMs` of passes; its bytes, or none.
    std::vector<std::uint8_t> receiveQuery(int limitMs) { return server_.receive(loop_, limitMs); }
    // Answers the last query received.
    void reply(std::vector<std::uint8_t> bytes, bool keepId = false) {
        server_.reply(std::move(bytes), keepId);
    }
    // Turns the loop until `answers` callbacks are recorded or 50 passes have gone. Callers assert
    // the count afterwards, so reaching the bound shows up there as a failure instead of a hang.
    void passUntil(std::size_t answers) {
        for (int i = 0; i < 50 && answers_.size() < answers; ++i)
            IgnoreResult(processOnce(loop_),
                         "a failed pass reports itself; the loop's own bound ends the wait");
    }

    FakeWallClock clock_;
    EventLoop* loop_ = nullptr;
    NslookupClient* client_ = nullptr;
    LoopbackDnsServer server_;
    // Two fields hold the same fixture pointer; it is their addresses, passed as user data, that
    // tell claimed answers from unclaimed ones.
    NslookupTest* self_ = this;
    NslookupTest* unclaimed_ = this;
    std::vector<Answer> answers_;
};

// At 2900 ms nothing is sent again; at 3100 ms the same question goes out again. Bytes from offset
// 2 are compared because the first two, the id, change with each send.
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
    // After the cancel, another full interval passes with no send and no callback.
    nslookup_cancel_query(client_, slot);
    clock_.advanceMs(3100);
    EXPECT_TRUE(receiveQuery(200).empty()) << "a cancelled query was sent again";
    EXPECT_TRUE(answers_.empty());
}

// The query asks in mixed case with a trailing dot, while the reply's question is lowercase
// without one. The first record's empty name comes back as the question's name, as the parse test
// below shows.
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
              .bytes());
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

// The DNS header's first two bytes, big-endian: bytes 0x12 0x34 give 0x1234. at() throws on a
// query shorter than two bytes, which is what receiveQuery returns when nothing came.
std::uint16_t QueryId(const std::vector<std::uint8_t>& query) {
    return static_cast<std::uint16_t>(query.at(0) << 8 | query.at(1));
}

// Every query and every resend goes out under an id of its own, so that an answer can be told
// from a forged or stale one.
TEST_F(NslookupTest, EveryQueryAndResendHasAnIdOfItsOwn) {
    // Three first sends and their three resends give six ids, and every pair is compared.
    std::vector<std::uint16_t> ids;
    for (const char* name : {"a.example", "b.example", "c.example"}) {
        ASSERT_EQ(nslookup_add_query(client_, name, 33, OnAnswer, &self_, nullptr),
                  SdkError::SUCCESS);
        ids.push_back(QueryId(receiveQuery(1000)));
    }
    // One advance past 3 s makes all three queries due, so the next three receives are their
    // resends.
    clock_.advanceMs(3100);
    for (int i = 0; i < 3; ++i) ids.push_back(QueryId(receiveQuery(1000)));
    for (std::size_t i = 0; i < ids.size(); ++i)
        for (std::size_t j = i + 1; j < ids.size(); ++j)
            EXPECT_NE(ids[i], ids[j]) << "sends " << i << " and " << j;
}

// An answer counts only under the id of the query's latest send and with its question; others
// are dropped and the query is sent again.
TEST_F(NslookupTest, AnAnswerCountsOnlyWithTheQuerysIdAndQuestion) {
    const char* name = "default._dante-ddm-c._tcp.example";
    ASSERT_EQ(nslookup_add_query(client_, name, 33, OnAnswer, &self_, nullptr), SdkError::SUCCESS);
    const auto first = receiveQuery(1000);
    ASSERT_FALSE(first.empty());
    // Builds an SRV answer for `name` under a chosen id and question, with the question type
    // defaulting to 33 (SRV). The replies below pass keepId so the chosen id is sent instead of
    // the query's.
    auto answer = [&](std::uint16_t id, const std::string& question, std::uint16_t type = 33) {
        return DnsReplyBuilder(id, 0)
            .question(question, type)
            .record(name, 33, DnsReplyBuilder::Srv(8443, "ddm.example"))
            .bytes();
    };
    const std::uint16_t id = QueryId(first);
    // Three replies, each wrong in exactly one field: the id (XOR 0x5A5A changes any value), the
    // question name, and the question type (1 where 33 was asked).
    reply(answer(static_cast<std::uint16_t>(id ^ 0x5A5A), name), true);
    reply(answer(id, "other.example"), true);
    reply(answer(id, name, 1), true);
    // A fixed five passes rather than passUntil, because the expected count is zero.
    for (int i = 0; i < 5; ++i)
        IgnoreResult(processOnce(loop_),
                     "a failed pass reports itself; the loop's own bound ends the wait");
    EXPECT_TRUE(answers_.empty()) << "an answer to another id or question was taken";

    // The resend has an id of its own; an answer under the first one is stale by then.
    clock_.advanceMs(3100);
    const auto second = receiveQuery(1000);
    ASSERT_FALSE(second.empty());
    // Right question and the first send's id, but the query has been sent again since under a new
    // id.
    reply(answer(id, name), true);
    for (int i = 0; i < 5; ++i)
        IgnoreResult(processOnce(loop_),
                     "a failed pass reports itself; the loop's own bound ends the wait");
    EXPECT_TRUE(answers_.empty()) << "an answer to an earlier send was taken";
    reply(answer(QueryId(second), name), true);
    passUntil(1);
    ASSERT_EQ(answers_.size(), 1u);
    EXPECT_EQ(answers_[0].record.port, 8443);
}

// An RCODE of 3 in the reply header arrives once as error 3 with no record, and the query is not
// sent again afterwards.
TEST_F(NslookupTest, ErrorReplyIsReportedOnceAndEndsTheResends) {
    ASSERT_EQ(nslookup_add_query(client_, "missing.example", 33, OnAnswer, &self_, nullptr),
              SdkError::SUCCESS);
    const auto query = receiveQuery(1000);
    ASSERT_FALSE(query.empty());
    reply(DnsReplyBuilder(0, 3).question("missing.example", 33).bytes());
    passUntil(1);
    ASSERT_EQ(answers_.size(), 1u);
    EXPECT_EQ(answers_[0].error, 3);
    EXPECT_FALSE(answers_[0].hasRecord);
    clock_.advanceMs(3100);
    EXPECT_TRUE(receiveQuery(200).empty());
}

// kNslookupSlots queries fill every slot, and the next add fails with NOMEMORY. Cancelling slot 2
// frees exactly that index. A name with an empty label is refused with INVALIDPARAMETER, and that
// refusal must not take the slot freed by cancelling `again`.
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

// Takes a well-formed reply whose SRV record's empty name resolves to the question name. Every
// shorter cut of it fails, and so do a self-pointing name and SRV data too short to hold its
// fields.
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
    // Offset 12 is past the header, and 11 bytes encode "a.example" (1+1+1+7+1). The next 4 bytes
    // are the question's type and class, so 27 is where the record's name begins, and 0xC0 0x1B
    // there points back to 27.
    loop[12 + 11 + 4] = 0xC0;  // the record's name points at itself
    loop[12 + 11 + 5] = static_cast<std::uint8_t>(12 + 11 + 4);
    EXPECT_FALSE(NslookupParseReply(loop.data(), loop.size(), &rcode, records));
    auto shortSrv =
        DnsReplyBuilder(7, 0).question("a.example", 33).record("", 33, {0, 0, 0}).bytes();
    EXPECT_FALSE(NslookupParseReply(shortSrv.data(), shortSrv.size(), &rcode, records));
}

}  // namespace
