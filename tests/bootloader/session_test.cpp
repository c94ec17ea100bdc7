// The command exchange against a scripted far end under a fake clock: frames on the wire,
// answer matching, the retransmission budget and its timing, refusals.
#include <gtest/gtest.h>

#include <memory>

#include "bootloader/session/bootloader_session.h"
#include "scripted_transport.h"

namespace {

// The unescaped bytes between the start and end markers of one whole frame (no length limit,
// unlike the decoder).
Bytes Unstuffed(const Bytes& frame) {
    // Returns an empty body when the frame lacks its start or end marker. Each escape byte is
    // dropped and the byte after it is kept as it stands, so an escaped 0x01 on the wire (0x10
    // 0x01, as in the tests below) yields 0x01.
    Bytes body;
    if (frame.size() < 2 || frame.front() != kFrameStart || frame.back() != kFrameEnd) return body;
    for (std::size_t i = 1; i + 1 < frame.size(); ++i) {
        if (frame[i] == kFrameEscape) ++i;
        // The bound check stops an escape just before the end marker from pulling the end marker
        // into the body.
        if (i + 1 < frame.size()) body.push_back(frame[i]);
    }
    return body;
}

class SessionTest : public testing::Test {
  protected:
    void SetUp() override {
        // The session owns this transport, while the record stays with the test, so the test can
        // read sends and receive counts after every exchange.
        session.attachTransport(std::make_unique<ScriptedTransport>(record, clock));
    }
    Bytes response() const {
        // Copies exactly responseLength bytes, so the comparisons below see whatever the session
        // keeps, the trailing CRC included.
        return Bytes(session.response(), session.response() + session.responseLength());
    }
    // The far end answers every send with `answer`.
    void answerEverySend(const Bytes& answer) {
        // The answer is captured by value, so a temporary argument such as Framed(...) outlives
        // the call.
        record.onSend = [answer](std::size_t, const Bytes&) { return std::vector<Bytes>{answer}; };
    }

    // Members are destroyed in reverse order: the session and its transport go first, while the
    // clock and record they refer to still exist.
    FakeClock clock{1000};
    ScriptedTransport::Record record;
    BootloaderSession session{clock};
};

TEST_F(SessionTest, PlainAndSequencedFramesOnTheWire) {
    // An empty message makes receive return 0 without advancing the clock; with a budget of one
    // and a spacing of 10 each exchange sends exactly once and fails.
    answerEverySend({});  // empty messages: nothing ever completes
    EXPECT_FALSE(session.exchange(ReadBootInfo, nullptr, 0, 1, 10));
    EXPECT_FALSE(session.exchange(ReadApplicationVersion, nullptr, 0, 1, 10));
    // A sequenced command carries bit 0x80 and four sequence bytes after its code; the first one
    // after ReadBootInfo carries 1, which itself appears escaped on the wire.
    EXPECT_FALSE(session.exchange(Sequenced(ReadApplicationVersion), nullptr, 0, 1, 10));
    EXPECT_FALSE(session.exchange(Sequenced(EraseApplication), nullptr, 0, 1, 10));
    ASSERT_EQ(record.sent.size(), 4u);
    EXPECT_EQ(record.sent[0].bytes, (Bytes{0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04}));
    EXPECT_EQ(record.sent[1].bytes, (Bytes{0x01, 0x09, 0x29, 0x91, 0x04}));
    EXPECT_EQ(record.sent[2].bytes,
              (Bytes{0x01, 0x89, 0x00, 0x00, 0x00, 0x10, 0x01, 0x8D, 0x9A, 0x04}));
    // Only the first six bytes are compared, so the CRC of this frame is left unchecked; the
    // sequence byte shows the second number, 2.
    EXPECT_EQ(Bytes(record.sent[3].bytes.begin(), record.sent[3].bytes.begin() + 6),
              (Bytes{0x01, 0x82, 0x00, 0x00, 0x00, 0x02}));
}

TEST_F(SessionTest, SequenceRestartsAtReadBootInfoAndSkipsNothingOnRefusal) {
    answerEverySend({});
    // Even the sequenced form of ReadBootInfo restarts the count, and the frame it sends carries
    // 1.
    session.exchange(Sequenced(ReadBootInfo), nullptr, 0, 1, 10);  // carries 1
    EXPECT_EQ(session.sequence(), 1u);
    session.exchange(Sequenced(ProgramStart), nullptr, 0, 1, 10);  // 2
    // A refused command sends nothing and leaves the counter alone, so the next accepted sequenced
    // command gets 3, not 4 or 5.
    EXPECT_FALSE(session.exchange(0x88, nullptr, 0, 1, 10));       // refused: no number used
    EXPECT_FALSE(session.exchange(Sequenced(ProgramRecords), nullptr, 5000, 1, 10));  // refused
    session.exchange(Sequenced(ProgramEnd), nullptr, 0, 1, 10);                       // 3
    EXPECT_EQ(session.sequence(), 3u);
    // A plain ReadBootInfo also restarts the count, so the ProgramEnd that follows goes out with 1
    // again.
    session.exchange(ReadBootInfo, nullptr, 0, 1, 10);
    session.exchange(Sequenced(ProgramEnd), nullptr, 0, 1, 10);  // 1 again
    EXPECT_EQ(session.sequence(), 1u);
    ASSERT_EQ(record.sent.size(), 5u);
    // Five sends in all, because the two refusals put nothing on the wire; sent[2] is the
    // ProgramEnd that carried 3.
    EXPECT_EQ(record.sent[2].bytes[5], 0x03);
    EXPECT_EQ(record.sent[4].bytes[5], 0x10);  // escaped 0x01
    EXPECT_EQ(record.sent[4].bytes[6], 0x01);
}

TEST_F(SessionTest, SequencedAnswerReachesTheCallerInPlainForm) {
    answerEverySend({});
    session.exchange(ReadBootInfo, nullptr, 0, 1, 10);
    // The unit answers with sequence 1, which the session assigned after the ReadBootInfo above.
    answerEverySend(Framed({0x89, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00, 0x02, 0x00}));
    ASSERT_TRUE(session.exchange(Sequenced(ReadApplicationVersion), nullptr, 0, 5, 1000));
    const std::uint16_t crc = FrameCrc(Bytes{0x09, 0x03, 0x00, 0x02, 0x00}.data(), 5);
    // The caller sees the plain code 0x09 without the four sequence bytes, and the CRC is computed
    // again over the shortened frame rather than copied from the wire.
    EXPECT_EQ(response(), (Bytes{0x09, 0x03, 0x00, 0x02, 0x00, static_cast<std::uint8_t>(crc),
                                 static_cast<std::uint8_t>(crc >> 8)}));
    // The answer arrived during the first wait, so none of the remaining budget of five was used.
    EXPECT_EQ(record.sent.size(), 2u);  // ReadBootInfo, then one transmission
}

TEST_F(SessionTest, PlainAnswerIsKeptWithItsCrc) {
    const Bytes answer = Framed({0x01, 0x01, 0x00, 0x01, 'T', 'K', 'M', '-', '1'});
    answerEverySend(answer);
    ASSERT_TRUE(session.exchange(ReadBootInfo, nullptr, 0, 5, 1000));
    FrameDecoder decoded;
    decoded.feedReceived(answer.data(), answer.size());
    // A plain answer is stored as the decoder produced it: nine body bytes plus two CRC bytes give
    // 11.
    EXPECT_EQ(response(), Bytes(decoded.rxFrame, decoded.rxFrame + decoded.rxLength));
    EXPECT_EQ(session.responseLength(), 11);
}

struct StrayAnswer {
    const char* name;
    std::uint8_t command;
    Bytes answer;
};

class IgnoredAnswers : public SessionTest, public testing::WithParamInterface<StrayAnswer> {};

// A stray answer to the first transmission is ignored; the right answer to the second one is
// taken, so exactly two transmissions went out, one spacing apart.
TEST_P(IgnoredAnswers, BudgetRunsOnUntilTheRightAnswer) {
    const StrayAnswer& stray = GetParam();
    answerEverySend({});
    // The ReadBootInfo restarts the sequence, so a sequenced command under test carries 1, as the
    // good answer does.
    session.exchange(ReadBootInfo, nullptr, 0, 1, 10);
    record.sent.clear();
    const std::uint8_t command = stray.command;
    const Bytes good =
        IsSequenced(command) ? Framed({command, 0, 0, 0, 1, 0x01}) : Framed({command, 0x01});
    const Bytes bad = Framed(stray.answer);
    // Captures the local frames by reference; they outlive the exchange, which finishes inside
    // this test.
    record.onSend = [&](std::size_t index, const Bytes&) {
        return std::vector<Bytes>{index == 0 ? bad : good};
    };
    ASSERT_TRUE(session.exchange(command, nullptr, 0, 5, 1000));
    ASSERT_EQ(record.sent.size(), 2u);
    EXPECT_GE(record.sent[1].atMs - record.sent[0].atMs, 1000u);
    // Even for a sequenced command the plain form puts the status at index 1.
    EXPECT_EQ(session.response()[1], 0x01);
}

INSTANTIATE_TEST_SUITE_P(
    Stray, IgnoredAnswers,
    testing::Values(StrayAnswer{"PlainAnswerToSequenced", 0x89, {0x09, 0x01, 0x02, 0x03, 0x04}},
                    StrayAnswer{"OtherSequenceNumber", 0x82, {0x82, 0, 0, 0, 2, 0x01}},
                    StrayAnswer{"SequencedTooShort", 0x82, {0x82, 0, 0, 0}},
                    StrayAnswer{"OtherCommand", 0x02, {0x0E, 0x01}},
                    StrayAnswer{"SequencedAnswerToPlain", 0x02, {0x82, 0, 0, 0, 1, 0x01}}),
    [](const testing::TestParamInfo<StrayAnswer>& row) { return std::string(row.param.name); });

TEST_F(SessionTest, BadCrcAnswerIsDroppedAndTheWaitGoesOn) {
    Bytes corrupt = Framed({0x02, 0x01});
    // Flips one bit in the byte just before the end marker, so the frame still decodes but its CRC
    // no longer matches.
    corrupt[corrupt.size() - 2] ^= 0x20;
    record.onSend = [&](std::size_t index, const Bytes&) {
        return std::vector<Bytes>{index < 2 ? corrupt : Framed({0x02, 0x01})};
    };
    // Two corrupt answers cost two transmissions, and the third send is answered well within the
    // budget of five.
    ASSERT_TRUE(session.exchange(EraseApplication, nullptr, 0, 5, 10000));
    EXPECT_EQ(record.sent.size(), 3u);
}

struct Budget {
    std::uint32_t startTick;
    std::uint16_t transmissions;
    std::uint16_t spacingMs;
};

class SilentUnitBudget : public testing::TestWithParam<Budget> {};

TEST_P(SilentUnitBudget, SendsTheWholeBudgetOneSpacingApartThenGivesUp) {
    const Budget b = GetParam();
    // Each run has its own clock so the start tick can vary; 0xFFFFF000 starts 4096 ticks below
    // the 32-bit wrap, which is why gaps are measured with TickElapsed rather than plain
    // subtraction.
    FakeClock clock(b.startTick);
    ScriptedTransport::Record record;
    BootloaderSession session(clock);
    session.attachTransport(std::make_unique<ScriptedTransport>(record, clock));

    EXPECT_FALSE(session.exchange(ReadBootInfo, nullptr, 0, b.transmissions, b.spacingMs));
    ASSERT_EQ(record.sent.size(), b.transmissions);
    for (std::size_t i = 1; i < record.sent.size(); ++i) {
        const std::uint32_t spacing = TickElapsed(record.sent[i - 1].atMs, record.sent[i].atMs);
        EXPECT_GE(spacing, b.spacingMs);
        // Two ticks of slack allow for the one-millisecond steps that empty receive polls add on
        // the fake clock.
        EXPECT_LE(spacing, b.spacingMs + 2u);
        // Every send is handed the spacing as its timeout.
        EXPECT_EQ(record.sent[i].timeoutMs, b.spacingMs);
    }
    // Gives up right after the poll that follows the last transmission, not a spacing later.
    EXPECT_LE(TickElapsed(record.sent.back().atMs, clock.peek()), 3u);
}

INSTANTIATE_TEST_SUITE_P(Budgets, SilentUnitBudget,
                         testing::Values(Budget{0, 5, 1000}, Budget{0xFFFFF000u, 5, 1000},
                                         Budget{500, 2, 5000}, Budget{7, 5, 500}));

// The first spacing counts from the end of the first send, every later one from the start of
// its retransmission: a slow medium lengthens only the first gap.
TEST(SessionTiming, FirstDeadlineAfterTheSendLaterOnesBeforeIt) {
    FakeClock clock(0);
    ScriptedTransport::Record record;
    record.sendCostMs = 300;
    BootloaderSession session(clock);
    session.attachTransport(std::make_unique<ScriptedTransport>(record, clock));
    EXPECT_FALSE(session.exchange(ReadBootInfo, nullptr, 0, 4, 1000));
    ASSERT_EQ(record.sent.size(), 4u);
    // The first deadline is counted only after the 300 ms the first send spent, so that gap is
    // 1301; later retransmissions also take 300 ms each, yet their gaps stay at 1001 because the
    // timing starts before the send.
    EXPECT_EQ(record.sent[1].atMs - record.sent[0].atMs, 1301u);  // 300 sending + 1000 + 1 tick
    EXPECT_EQ(record.sent[2].atMs - record.sent[1].atMs, 1001u);
    EXPECT_EQ(record.sent[3].atMs - record.sent[2].atMs, 1001u);
}

struct SingleShot {
    std::uint8_t command;
    std::uint32_t expectedTimeoutMs;
};

class SingleTransmission : public SessionTest, public testing::WithParamInterface<SingleShot> {};

TEST_P(SingleTransmission, GoesOutOnceWhateverTheCallerAsks) {
    const SingleShot s = GetParam();
    answerEverySend({});
    session.exchange(ReadBootInfo, nullptr, 0, 1, 10);
    record.sent.clear();
    const std::uint32_t before = clock.peek();
    // The caller asks for five transmissions spaced 1000 apart, yet each of these codes goes out
    // once.
    EXPECT_FALSE(session.exchange(s.command, nullptr, 0, 5, 1000));
    ASSERT_EQ(record.sent.size(), 1u);
    EXPECT_EQ(record.sent[0].timeoutMs, s.expectedTimeoutMs);
    // After the single send the exchange gives up within a few poll ticks instead of waiting out a
    // spacing.
    EXPECT_LE(clock.peek() - before, 3u);  // one receive poll after the send, no spacing
}

INSTANTIATE_TEST_SUITE_P(Codes, SingleTransmission,
                         testing::Values(SingleShot{RunApplication, 10},
                                         SingleShot{Sequenced(RunApplication), 10},
                                         SingleShot{ExitBootload, 1000},
                                         SingleShot{Sequenced(ExitBootload), 1000},
                                         SingleShot{13, 1000}, SingleShot{0x8D, 1000}));

TEST_F(SessionTest, RunApplicationAnswerInTheSamePollStillCounts) {
    // The answer is queued by the send itself, so it is already waiting at the first poll after
    // the single transmission.
    answerEverySend(Framed({0x04, 0x01}));
    EXPECT_TRUE(session.exchange(RunApplication, nullptr, 0, 5, 1000));
}

// An answer taken in the very poll that ends the budget must not leave the budget marked as
// spent: the next exchange gets its whole budget.
TEST_F(SessionTest, AnswerAtTheLastPollLeavesTheNextExchangeItsBudget) {
    record.onSend = [](std::size_t index, const Bytes&) {
        // The empty message fills the first poll, so the answer arrives only in the second poll,
        // the one that closes a budget of one with a spacing of 10.
        if (index == 0) return std::vector<Bytes>{{}, Framed({0x04, 0x01})};    // second poll
        // Index 1, the first ReadBootInfo send, gets nothing; only its retransmission at index 2
        // is answered.
        if (index == 2) return std::vector<Bytes>{Framed({0x01, 0x01, 0x00})};  // second send
        return std::vector<Bytes>{};
    };
    ASSERT_TRUE(session.exchange(RunApplication, nullptr, 0, 1, 10));
    EXPECT_TRUE(session.exchange(ReadBootInfo, nullptr, 0, 5, 1000));
    // ReadBootInfo needed two transmissions, which a budget left marked as spent would not have
    // allowed.
    EXPECT_EQ(record.sent.size(), 3u);
}

class RefusedCodes : public SessionTest, public testing::WithParamInterface<int> {};

TEST_P(RefusedCodes, SendNothing) {
    const std::uint8_t payload[80] = {};
    // Each code is rejected before any transport call: nothing is sent and nothing is received.
    EXPECT_FALSE(session.exchange(static_cast<std::uint8_t>(GetParam()), payload, 8, 5, 1000));
    EXPECT_TRUE(record.sent.empty());
    EXPECT_EQ(record.receives, 0);
}

INSTANTIATE_TEST_SUITE_P(Codes, RefusedCodes,
                         testing::Values(0, 8, 17, 64, 127, 128, 136, 145, 200, 255));

TEST_F(SessionTest, NothingIsSentWhenItCannotBeFramedAsAsked) {
    // Each line below breaks a different framing rule, and the transport stays open until the last
    // check, so these refusals come from the arguments alone.
    EXPECT_FALSE(session.exchange(ProgramRecords, nullptr, 16, 5, 1000));  // no data
    EXPECT_FALSE(session.exchange(ProgramRecords, Bytes(16).data(), -1, 5, 1000));
    // Code 6 needs its fixed 72-byte payload and code 10 a zero-terminated text, so a null pointer
    // refuses both.
    EXPECT_FALSE(session.exchange(6, nullptr, 0, 5, 1000));
    EXPECT_FALSE(session.exchange(10, nullptr, 0, 5, 1000));
    const Bytes noZero(4096, 'x');  // no terminator within a frame's reach
    EXPECT_FALSE(session.exchange(10, noZero.data(), 0, 5, 1000));
    // A budget of nothing would wait for ever for an answer to a command never sent.
    EXPECT_FALSE(session.exchange(ReadBootInfo, nullptr, 0, 0, 1000));
    // With the transport closed, an otherwise valid ReadBootInfo is refused as well.
    record.open = false;
    EXPECT_FALSE(session.exchange(ReadBootInfo, nullptr, 0, 5, 1000));
    EXPECT_TRUE(record.sent.empty());
}

TEST_F(SessionTest, PayloadRulesOfTheOtherCodes) {
    answerEverySend({});
    Bytes seventyTwo(100, 0x22);
    // For code 6 the length argument is ignored and exactly 72 bytes are taken, so the decoded
    // frame holds one code byte, 72 payload bytes and two CRC bytes.
    session.exchange(6, seventyTwo.data(), 3, 1, 10);  // length ignored: exactly 72 bytes
    const Bytes text = {'a', 'b', 0, 'z'};
    // For code 10 the payload ends at the first zero, which is included, whatever length is
    // passed.
    session.exchange(10, text.data(), 99, 1, 10);               // through the terminating zero
    // EraseApplication drops the given payload and sends its code alone.
    session.exchange(EraseApplication, text.data(), 4, 1, 10);  // no payload at all
    ASSERT_EQ(record.sent.size(), 3u);
    FrameDecoder d;
    d.feedReceived(record.sent[0].bytes.data(), record.sent[0].bytes.size());
    EXPECT_EQ(d.rxLength, 1 + 72 + 2);
    EXPECT_EQ(record.sent[1].bytes, Framed({10, 'a', 'b', 0}));
    EXPECT_EQ(record.sent[2].bytes, Framed({0x02}));
}

// Whatever the payload, a command either goes out as a frame that fits the 2048-byte buffer
// and decodes back to exactly what was asked, or is refused with nothing sent.
TEST_F(SessionTest, OversizedCommandsAreRefusedNeverTruncated) {
    answerEverySend({});
    int sentFrames = 0;
    int refused = 0;
    // 0x55 needs no escaping, while 0x10 is the escape byte and doubles on the wire, so the same
    // lengths come close to the 2048-byte limit at about half the size.
    for (const std::uint8_t fill : {std::uint8_t{0x55}, std::uint8_t{0x10}}) {
        for (int length :
             {0, 1, 1000, 1019, 1020, 1021, 1022, 1023, 2040, 2043, 2044, 2045, 2046, 2048, 4096}) {
            const Bytes payload(static_cast<std::size_t>(length), fill);
            const std::size_t before = record.sent.size();
            session.exchange(ProgramRecords, payload.data(), length, 1, 10);
            if (record.sent.size() == before) {
                ++refused;
                // Refused only when even the fewest possible CRC escapes would not fit.
                const std::size_t perByte = fill == 0x10 ? 2 : 1;
                // A refusal passes only when this estimate is already too big: with fill 0x10,
                // length 1021 gives 5 + 2042 + 2 = 2049, over 2048, while length 1020 gives 2047,
                // so refusing it would fail.
                EXPECT_GT(5 + perByte * static_cast<std::size_t>(length) + 2, kFrameBufferBytes)
                    << length;
                continue;
            }
            ++sentFrames;
            const Bytes& frame = record.sent.back().bytes;
            EXPECT_LE(frame.size(), kFrameBufferBytes);
            const Bytes body = Unstuffed(frame);
            ASSERT_GE(body.size(), 3u) << length;
            // The CRC sits low byte first after the body, and a frame that was sent must carry a
            // matching one.
            EXPECT_EQ(FrameCrc(body.data(), body.size() - 2), body[body.size() - 2] | body.back()
                                                                                          << 8);
            // A frame that was sent must carry the whole payload after the code, with nothing cut
            // off.
            EXPECT_EQ(Bytes(body.begin() + 1, body.end() - 2), payload);
        }
    }
    EXPECT_GT(sentFrames, 10);
    EXPECT_GT(refused, 8);
}

TEST_F(SessionTest, TransportClosingWhileWaitingEndsTheExchange) {
    record.closeAfterFirstSend = true;
    const std::uint32_t before = clock.peek();
    EXPECT_FALSE(session.exchange(ReadBootInfo, nullptr, 0, 5, 1000));
    EXPECT_EQ(record.sent.size(), 1u);
    // The transport closes right after the first send, so the wait ends at the next poll instead
    // of running through the remaining four transmissions.
    EXPECT_LE(clock.peek() - before, 2u);
}

TEST(SessionTransport, AttachClosesAnOpenTransportAndDestructionDoesNot) {
    FakeClock clock;
    ScriptedTransport::Record first, second;
    {
        BootloaderSession session(clock);
        // With no transport attached, open reports 0.
        EXPECT_EQ(session.open(), 0);  // nothing attached
        session.attachTransport(std::make_unique<ScriptedTransport>(first, clock));
        // Attaching a second transport closes and destroys the first one.
        session.attachTransport(std::make_unique<ScriptedTransport>(second, clock));
        EXPECT_TRUE(first.destroyed);
        EXPECT_EQ(first.closes, 1);
        EXPECT_EQ(session.transport()->kindName(), u"SCRIPTED");
    }
    // The inner block ends the session's life; its transport is destroyed then without a close
    // call.
    EXPECT_TRUE(second.destroyed);
    EXPECT_EQ(second.closes, 0);
}

}  // namespace
