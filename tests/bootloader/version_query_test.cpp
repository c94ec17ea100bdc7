/*
 * Tests `RunVersionQuery`, the request queue with its worker thread, and `exit_bootload_thread`
 * against the simulated unit. Most tests compare the full ordered list of (message, wParam,
 * lParam) reports with a fixed expected list, and count the commands the unit received. The queue
 * tests use `TrackedTransport` trackers to see which requests were opened or destroyed, and
 * `holdOpen` to park the worker inside a transport open while more requests are posted. The last
 * test checks that a unit naming another model is offered only a way back to its application.
 */
#include "bootloader/sequence/version_query.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <tuple>
#include <vector>

#include "bootloader/sequence/unit_request_queue.h"
#include "rewriting_transport.h"
#include "sequence_fixture.h"
#include "tracked_transport.h"

namespace {

// (message, wParam, lParam)
using Report3 = std::tuple<std::uint32_t, std::uintptr_t, std::intptr_t>;
using Reports = std::vector<Report3>;

// Keeps only id, wParam and lParam of each report, so comparisons ignore texts and times.
Reports Triples(const std::vector<SeenReport>& seen) {
    Reports out;
    for (const SeenReport& r : seen) out.emplace_back(r.id, r.wParam, r.lParam);
    return out;
}

class VersionQueryTest : public SequenceFixture {
  protected:
    // Builds a request for the given mode. A missing pipe falls back to a fresh fixture transport,
    // and a window of 0 falls back to the fixture's window.
    std::unique_ptr<UnitRequest> request(std::uint32_t mode,
                                         std::unique_ptr<Transport> pipe = nullptr,
                                         WindowHandle to = 0) {
        auto r = std::make_unique<UnitRequest>();
        r->window = to ? to : window;
        r->transport = pipe ? std::move(pipe) : transport();
        r->mode = mode;
        return r;
    }
    // Counts exact codes only, so sequenced forms of the command are not included.
    int sentCount(std::uint8_t command) const {
        auto codes = commandsReceived();
        return static_cast<int>(std::count(codes.begin(), codes.end(), command));
    }
};

// The lParam of UM_APPLICATION_VERSION when the unit reports no usable application version.
constexpr std::intptr_t kNone = -1;
// The reports expected when no unit answers the queries. Enter and exit stay disabled,
// UM_NO_BOOTLOADER comes before a version of kNone, and Update is disabled before UM_QUERY_DONE.
// The silent-unit, refused-open and too-short-boot-info rows all share this list.
const Reports kNoUnit{{UM_ENABLE_ENTER_BOOTLOAD, 0, 0}, {UM_ENABLE_EXIT_BOOTLOAD, 0, 0},
                      {UM_NO_BOOTLOADER, 0, 0},         {UM_APPLICATION_VERSION, 0, kNone},
                      {UM_ENABLE_ENTER_BOOTLOAD, 0, 0}, {UM_ENABLE_EXIT_BOOTLOAD, 0, 0},
                      {UM_ENABLE_UPDATE, 0, 0},         {UM_QUERY_DONE, 0, 0}};

// The reports expected for a unit already in its bootloader. Bootloader version 0x0100 goes in
// wParam, Exit is then enabled with wParam 1, the application version goes in lParam, and Update
// is enabled according to `update`.
Reports InBootloader(std::intptr_t application, std::uintptr_t update) {
    return {{UM_ENABLE_ENTER_BOOTLOAD, 0, 0},   {UM_ENABLE_EXIT_BOOTLOAD, 0, 0},
            {UM_BOOTLOADER_VERSION, 0x0100, 0}, {UM_ENABLE_ENTER_BOOTLOAD, 0, 0},
            {UM_ENABLE_EXIT_BOOTLOAD, 1, 0},    {UM_APPLICATION_VERSION, 0, application},
            {UM_ENABLE_UPDATE, update, 0},      {UM_QUERY_DONE, 0, 0}};
}

// The reports expected for a unit running its application in query-only mode. Only Enter Bootload
// becomes enabled, with wParam 1, and Update stays disabled.
Reports InApplicationMode0(std::intptr_t application) {
    return {{UM_ENABLE_ENTER_BOOTLOAD, 0, 0},
            {UM_ENABLE_EXIT_BOOTLOAD, 0, 0},
            {UM_NO_BOOTLOADER, 0, 0},
            {UM_APPLICATION_VERSION, 0, application},
            {UM_ENABLE_UPDATE, 0, 0},
            {UM_ENABLE_ENTER_BOOTLOAD, 1, 0},
            {UM_ENABLE_EXIT_BOOTLOAD, 0, 0},
            {UM_ENABLE_UPDATE, 0, 0},
            {UM_QUERY_DONE, 0, 0}};
}

// The reports expected when mode 1 asks an application unit to enter its bootloader. The result
// carries `entered` in wParam, and a requery request follows before UM_QUERY_DONE.
Reports InApplicationMode1(std::intptr_t application, std::uintptr_t entered) {
    return {{UM_ENABLE_ENTER_BOOTLOAD, 0, 0},
            {UM_ENABLE_EXIT_BOOTLOAD, 0, 0},
            {UM_NO_BOOTLOADER, 0, 0},
            {UM_APPLICATION_VERSION, 0, application},
            {UM_ENABLE_UPDATE, 0, 0},
            {UM_ENABLE_UPDATE, 0, 0},
            {UM_ENTER_BOOTLOAD_RESULT, entered, 0},
            {UM_REQUERY_BOOTLOAD, 0, 0},
            {UM_QUERY_DONE, 0, 0}};
}

struct QueryRow {
    const char* name;
    UnitMode unitMode;
    std::uint32_t applicationVersion;
    UnitFaults faults;
    bool refuseOpen;
    std::uint8_t rewriteCode;
    std::vector<std::uint8_t> rewritePayload;
    std::uint32_t requestMode;
    Reports expected;
    // Counts plain EnterBootload frames only, which the test compares with `sentCount`.
    int enterBootloadsSent;
    std::uint32_t restartMs = 1000;  // EnterBootload answer until the bootloader answers
};

class QueryReportTest : public VersionQueryTest, public ::testing::WithParamInterface<QueryRow> {};

// Configures the unit, its faults, the link and an optional answer rewrite, runs one query on this
// thread, and checks the full report list and the EnterBootload count.
TEST_P(QueryReportTest, ReportsInOrder) {
    const QueryRow& row = GetParam();
    UnitConfig config;
    config.startMode = row.unitMode;
    config.applicationVersion = row.applicationVersion;
    config.enterBootloadDelayMs = row.restartMs;
    startUnit(config);
    unit->setFaults(row.faults);
    link->refuseOpen = row.refuseOpen;
    std::unique_ptr<Transport> pipe = transport();
    if (row.rewriteCode != 0)
        pipe = std::make_unique<RewritingTransport>(std::move(pipe), row.rewriteCode,
                                                    row.rewritePayload);
    auto r = request(row.requestMode, std::move(pipe));
    RunVersionQuery(*r);

    EXPECT_EQ(Triples(recorder->reports()), row.expected);
    EXPECT_EQ(sentCount(EnterBootload), row.enterBootloadsSent);
    // Every code sent during a version query must be in its plain form, never sequenced.
    for (std::uint8_t code : commandsReceived()) EXPECT_FALSE(IsSequenced(code)) << int(code);
}

UnitFaults Silent() {
    UnitFaults f;
    f.silent = true;
    return f;
}
// The third answer is the one to EnterBootload; the unit then restarts and answers nothing.
UnitFaults DropThird() {
    UnitFaults f;
    f.dropEveryNth = 3;
    return f;
}

// ApplicationVersionZeroIsNone shows that an application unit reporting version 0 is given kNone,
// while a bootloader unit reporting 0 passes the 0 on. A two-byte version answer also gives kNone
// and leaves Update disabled. The EnterUnanswered row drops the EnterBootload answer, uses a 60000
// ms restart, and expects five EnterBootload frames and an entered flag of 0.
INSTANTIATE_TEST_SUITE_P(Cells, QueryReportTest,
                         ::testing::Values(QueryRow{"NoAnswerMode0",
                                                    UnitMode::Bootloader,
                                                    0x00020003,
                                                    Silent(),
                                                    false,
                                                    0,
                                                    {},
                                                    0,
                                                    kNoUnit,
                                                    0},
                                           QueryRow{"NoAnswerMode1",
                                                    UnitMode::Application,
                                                    0x00020003,
                                                    Silent(),
                                                    false,
                                                    0,
                                                    {},
                                                    1,
                                                    kNoUnit,
                                                    0},
                                           QueryRow{"TransportDoesNotOpen",
                                                    UnitMode::Bootloader,
                                                    0x00020003,
                                                    {},
                                                    true,
                                                    0,
                                                    {},
                                                    0,
                                                    kNoUnit,
                                                    0},
                                           QueryRow{"BootloaderMode0",
                                                    UnitMode::Bootloader,
                                                    0x00020003,
                                                    {},
                                                    false,
                                                    0,
                                                    {},
                                                    0,
                                                    InBootloader(0x00020003, 1),
                                                    0},
                                           QueryRow{"BootloaderMode1SendsNothingToEnter",
                                                    UnitMode::Bootloader,
                                                    0x00020003,
                                                    {},
                                                    false,
                                                    0,
                                                    {},
                                                    1,
                                                    InBootloader(0x00020003, 1),
                                                    0},
                                           QueryRow{"BootloaderWithApplicationVersionZero",
                                                    UnitMode::Bootloader,
                                                    0,
                                                    {},
                                                    false,
                                                    0,
                                                    {},
                                                    0,
                                                    InBootloader(0, 1),
                                                    0},
                                           QueryRow{"BootloaderWithoutApplication",
                                                    UnitMode::Bootloader,
                                                    kNoApplication,
                                                    {},
                                                    false,
                                                    0,
                                                    {},
                                                    0,
                                                    InBootloader(kNone, 1),
                                                    0},
                                           QueryRow{"BootloaderApplicationVersionTooShort",
                                                    UnitMode::Bootloader,
                                                    0x00020003,
                                                    {},
                                                    false,
                                                    ReadApplicationVersion,
                                                    {1, 2},
                                                    0,
                                                    InBootloader(kNone, 0),
                                                    0},
                                           QueryRow{"ApplicationMode0",
                                                    UnitMode::Application,
                                                    0x00020003,
                                                    {},
                                                    false,
                                                    0,
                                                    {},
                                                    0,
                                                    InApplicationMode0(0x00020003),
                                                    0},
                                           QueryRow{"ApplicationVersionZeroIsNone",
                                                    UnitMode::Application,
                                                    0,
                                                    {},
                                                    false,
                                                    0,
                                                    {},
                                                    0,
                                                    InApplicationMode0(kNone),
                                                    0},
                                           QueryRow{"ApplicationMode1EntersBootload",
                                                    UnitMode::Application,
                                                    0x00020003,
                                                    {},
                                                    false,
                                                    0,
                                                    {},
                                                    1,
                                                    InApplicationMode1(0x00020003, 1),
                                                    1},
                                           QueryRow{"ApplicationMode1EnterUnanswered",
                                                    UnitMode::Application,
                                                    0x00020003,
                                                    DropThird(),
                                                    false,
                                                    0,
                                                    {},
                                                    1,
                                                    InApplicationMode1(0x00020003, 0),
                                                    5,
                                                    60000},
                                           QueryRow{"BootInfoTooShortForAVersion",
                                                    UnitMode::Bootloader,
                                                    0x00020003,
                                                    {},
                                                    false,
                                                    ReadBootInfo,
                                                    {1},
                                                    0,
                                                    kNoUnit,
                                                    0}),
                         [](const auto& row) { return std::string(row.param.name); });

// A query-only run against an application unit sends just the two plain queries and closes the
// link once.
TEST_F(VersionQueryTest, ApplicationModeZeroSendsOnlyTheTwoQueries) {
    UnitConfig config;
    config.startMode = UnitMode::Application;
    startUnit(config);
    auto r = request(kQueryOnly);
    RunVersionQuery(*r);
    EXPECT_EQ(commandsReceived(),
              (std::vector<std::uint8_t>{ReadBootInfo, ReadApplicationVersion}));
    EXPECT_EQ(link->closes.load(), 1u);
}

// The result is posted between 5000 and 5050 ms after the EnterBootload frame, and by then the
// unit reports itself in bootloader mode.
TEST_F(VersionQueryTest, EnterBootloadResultFollowsFiveSecondsAfterTheAnswer) {
    UnitConfig config;
    config.startMode = UnitMode::Application;
    startUnit(config);
    auto r = request(kQueryAndEnterBootload);
    RunVersionQuery(*r);
    std::uint32_t sentAt = 0;
    // Keeps the last EnterBootload send time, in case the command went out more than once.
    for (const auto& event : unit->log())
        if (event.command == EnterBootload) sentAt = event.atMs;
    std::uint32_t resultAt = 0;
    for (const SeenReport& seen : recorder->reports())
        if (seen.id == UM_ENTER_BOOTLOAD_RESULT) resultAt = seen.atMs;
    EXPECT_GE(resultAt - sentAt, 5000u);
    EXPECT_LE(resultAt - sentAt, 5050u);
    EXPECT_EQ(unit->mode(clock.peek()), UnitMode::Bootloader);
}

// The queue and its worker thread.
class RequestQueueTest : public VersionQueryTest {
  protected:
    // The tracker is released first, because `stopQueue` waits for the worker and a worker parked
    // in `holdOpen` would never end. Extra windows are removed only after the worker is stopped,
    // so no report can reach a removed window.
    void TearDown() override {
        tracker.release();
        stopQueue();
        for (WindowHandle w : extraWindows) Windows().remove(w);
        VersionQueryTest::TearDown();
    }
    std::unique_ptr<Transport> tracked() {
        return std::make_unique<TrackedTransport>(transport(), tracker);
    }
    std::unique_ptr<Transport> trackedBy(TransportTracker& t) {
        return std::make_unique<TrackedTransport>(transport(), t);
    }
    // Registers an extra recording window and returns its handle and recorder, and TearDown
    // removes it.
    std::pair<WindowHandle, std::shared_ptr<RecordingWindow>> extraWindow() {
        auto recording = std::make_shared<RecordingWindow>(clock);
        WindowHandle handle = Windows().add(recording);
        extraWindows.push_back(handle);
        return {handle, recording};
    }

    // Members, not locals: the worker destroys a request's transport after its last report,
    // so the trackers must outlive the worker (stopped in TearDown).
    TransportTracker tracker;
    TransportTracker superseded;
    TransportTracker newest;
    TransportTracker queued;
    std::vector<WindowHandle> extraWindows;
};

// The first request parks the worker inside open, and three more are posted while it waits. Only
// the last, a mode 1 request, is then served. The two superseded requests are destroyed without
// ever being opened, and their windows receive nothing.
TEST_F(RequestQueueTest, OnlyTheNewestOfRequestsQueuedDuringAQueryIsServed) {
    startQueue();
    tracker.holdOpen = true;
    ASSERT_TRUE(postRequest(request(kQueryOnly, tracked())));
    ASSERT_TRUE(tracker.waitUntilInOpen());

    auto [first, firstWindow] = extraWindow();
    auto [second, secondWindow] = extraWindow();
    ASSERT_TRUE(postRequest(request(kQueryOnly, trackedBy(superseded), first)));
    ASSERT_TRUE(postRequest(request(kQueryOnly, trackedBy(superseded), second)));
    ASSERT_TRUE(postRequest(request(kQueryAndEnterBootload, trackedBy(newest))));
    tracker.release();

    // Waits until UM_QUERY_DONE has been posted twice, once for each query that ran.
    ASSERT_TRUE(recorder->waitFor(UM_QUERY_DONE, 2));
    // The first query's reports, then the third request's (mode 1 to a unit in its bootloader).
    Reports expected = InBootloader(0x00010000, 1);
    Reports twice = expected;
    twice.insert(twice.end(), expected.begin(), expected.end());
    EXPECT_EQ(Triples(recorder->reports()), twice);
    EXPECT_EQ(newest.opened.load(), 1);
    EXPECT_EQ(superseded.opened.load(), 0);
    EXPECT_EQ(superseded.destroyed.load(), 2);
    EXPECT_TRUE(firstWindow->reports().empty());
    EXPECT_TRUE(secondWindow->reports().empty());
}

// While the worker is parked in the first query, two more requests are queued, and then the queue
// is stopped from another thread.
TEST_F(RequestQueueTest, StopQueueDestroysQueuedRequestsAfterTheWorkerEnded) {
    startQueue();
    tracker.holdOpen = true;
    ASSERT_TRUE(postRequest(request(kQueryOnly, tracked())));
    ASSERT_TRUE(tracker.waitUntilInOpen());
    auto [other, otherWindow] = extraWindow();
    ASSERT_TRUE(postRequest(request(kQueryOnly, trackedBy(queued), other)));
    ASSERT_TRUE(postRequest(request(kQueryOnly, trackedBy(queued), other)));

    // stopQueue waits for the worker, which is held in the first query until released.
    std::thread stopper([] { stopQueue(); });
    // Polls for up to about a second until `stopQueue` has raised the stop flag, so the release
    // below happens only after the stop has been requested.
    for (int i = 0; i < 1000 && RequestQueue.stopFlag.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    tracker.release();
    stopper.join();

    EXPECT_FALSE(RequestQueue.thread.joinable());
    EXPECT_TRUE(RequestQueue.requests.empty());
    EXPECT_EQ(queued.opened.load(), 0);
    // Queued requests are destroyed without being opened, and their window receives nothing.
    EXPECT_EQ(queued.destroyed.load(), 2);
    EXPECT_TRUE(otherWindow->reports().empty());
    // The running query finished its reports before the worker ended.
    ASSERT_FALSE(recorder->reports().empty());
    // The query that was running when the stop came still ends with its UM_QUERY_DONE.
    EXPECT_EQ(recorder->reports().back().id, UM_QUERY_DONE);
}

TEST_F(RequestQueueTest, IdleQueueStopsWithinItsWaitBound) {
    startQueue();
    // The worker carries its name like the other workers, for debuggers and process listings.
    char name[16] = {};
    ASSERT_EQ(pthread_getname_np(RequestQueue.thread.native_handle(), name, sizeof name), 0);
    // The expected name is 15 characters because a thread name on Linux holds at most 15
    // characters plus the terminating zero.
    EXPECT_STREQ(name, "bootload_versio");
    const auto start = std::chrono::steady_clock::now();
    stopQueue();
    const auto took = std::chrono::steady_clock::now() - start;
    // The worker has no request to wait on, so the stop must finish within its wait bound, checked
    // here as under one second.
    EXPECT_LT(took, std::chrono::milliseconds(1000));
    EXPECT_FALSE(RequestQueue.thread.joinable());
}

// `postRequest` refuses requests before the queue starts and after it stops. The refused request's
// transport is still destroyed each time, and nothing is reported.
TEST_F(RequestQueueTest, RequestWithoutAWorkerIsNotQueuedAndReleasesItsTransport) {
    EXPECT_FALSE(postRequest(request(kQueryOnly, tracked())));
    EXPECT_EQ(tracker.destroyed.load(), 1);
    EXPECT_TRUE(RequestQueue.requests.empty());
    startQueue();
    stopQueue();
    EXPECT_FALSE(postRequest(request(kQueryOnly, tracked())));
    EXPECT_EQ(tracker.destroyed.load(), 2);
    EXPECT_TRUE(recorder->reports().empty());
}

// Exit Bootload.
struct ExitRow {
    const char* name;
    bool announcesSequenced;
    std::string model;
    UnitFaults faults;
    Reports expected;
    std::uint8_t exitCommand;  // 0: none sent
};

class ExitBootloadTest : public VersionQueryTest, public ::testing::WithParamInterface<ExitRow> {};

TEST_P(ExitBootloadTest, ReportsAndSendsTheExitInTheUnitsForm) {
    const ExitRow& row = GetParam();
    UnitConfig config;
    config.announcesSequenced = row.announcesSequenced;
    config.modelName = row.model;
    startUnit(config);
    unit->setFaults(row.faults);
    GlobalRequest.window = window;
    GlobalRequest.transport = transport();
    // The exit worker reads its window and transport from `GlobalRequest`, like the update worker.
    EXPECT_EQ(exit_bootload_thread(&GlobalRequest), 0u);

    EXPECT_EQ(Triples(recorder->reports()), row.expected);
    std::vector<SimulatedUnit::FrameEvent> exits;
    for (const auto& event : unit->log())
        if (PlainCode(event.command) == ExitBootload) exits.push_back(event);
    if (row.exitCommand == 0) {
        EXPECT_TRUE(exits.empty());
    } else {
        ASSERT_EQ(exits.size(), 1u);  // sent once, whatever the unit answers
        EXPECT_EQ(exits[0].command, row.exitCommand);
        // A sequenced exit goes out with sequence number 1, and a plain one with 0.
        EXPECT_EQ(exits[0].sequence, IsSequenced(row.exitCommand) ? 1u : 0u);
    }
    EXPECT_GE(link->closes.load(), 1u);
}

// Drops every second answer. In the row that uses it the exit is left unanswered, yet the result
// is still 1.
UnitFaults DropSecond() {
    UnitFaults f;
    f.dropEveryNth = 2;
    return f;
}

// A silent unit gets no exit frame and reports UM_NO_RESPONSE, then a result of 0. A unit that
// does not announce sequenced commands is sent the plain ExitBootload.
INSTANTIATE_TEST_SUITE_P(
    Units, ExitBootloadTest,
    ::testing::Values(ExitRow{"SequencedUnit",
                              true,
                              "TKM-1",
                              {},
                              {{UM_EXIT_BOOTLOAD_RESULT, 1, 0}},
                              Sequenced(ExitBootload)},
                      ExitRow{"ExitUnansweredStillDone",
                              true,
                              "TKM-1",
                              DropSecond(),
                              {{UM_EXIT_BOOTLOAD_RESULT, 1, 0}},
                              Sequenced(ExitBootload)},
                      ExitRow{"SilentUnit",
                              true,
                              "TKM-1",
                              Silent(),
                              {{UM_NO_RESPONSE, 0, 0}, {UM_EXIT_BOOTLOAD_RESULT, 0, 0}},
                              0},
                      // Leaving the bootloader writes nothing: any unit in its bootloader is let
                      // out, so that none is stranded there, whatever model it names.
                      ExitRow{"OtherModel",
                              true,
                              "TKM-9",
                              {},
                              {{UM_EXIT_BOOTLOAD_RESULT, 1, 0}},
                              Sequenced(ExitBootload)},
                      ExitRow{"PlainUnitFiveByteAnswer",
                              false,
                              "",
                              {},
                              {{UM_EXIT_BOOTLOAD_RESULT, 1, 0}},
                              ExitBootload}),
    [](const auto& row) { return std::string(row.param.name); });

// A unit that names another model (or our name as the start of a longer one) is never
// offered Update or Enter Bootload and is never sent EnterBootload; in its bootloader it can
// still be sent back to its application. The answer travels to the window with the report.
TEST_F(VersionQueryTest, AnotherModelIsOfferedOnlyTheWayOut) {
    // Runs eight queries, two models × two modes × two request modes, each against a freshly
    // started unit.
    for (const char* model : {"XYZ-9", "TKM-10"}) {
        for (UnitMode mode : {UnitMode::Application, UnitMode::Bootloader}) {
            for (std::uint32_t requestMode : {kQueryOnly, kQueryAndEnterBootload}) {
                SCOPED_TRACE(std::string(model) +
                             (mode == UnitMode::Application ? " app " : " boot ") +
                             std::to_string(requestMode));
                // Only reports posted from this index on belong to the current run.
                const std::size_t from = recorder->reports().size();
                UnitConfig config;
                config.startMode = mode;
                config.modelName = model;
                startUnit(config);
                RunVersionQuery(*request(requestMode, transport()));
                bool reported = false;
                bool exitOn = false;
                const std::vector<SeenReport> all = recorder->reports();
                for (std::size_t i = from; i < all.size(); ++i) {
                    const SeenReport& r = all[i];
                    EXPECT_FALSE(r.id == UM_ENABLE_ENTER_BOOTLOAD && r.wParam != 0);
                    EXPECT_FALSE(r.id == UM_ENABLE_UPDATE && r.wParam != 0);
                    EXPECT_NE(r.id, UM_REQUERY_BOOTLOAD);
                    reported = reported || r.id == UM_OTHER_MODEL;
                    exitOn = exitOn || (r.id == UM_ENABLE_EXIT_BOOTLOAD && r.wParam != 0);
                }
                EXPECT_TRUE(reported);
                // Exit is enabled only when the unit is in its bootloader, and Enter and Update
                // are never enabled for another model.
                EXPECT_EQ(exitOn, mode == UnitMode::Bootloader);
                EXPECT_EQ(sentCount(EnterBootload), 0);
                ASSERT_GT(all.size(), from);
                EXPECT_EQ(all.back().id, UM_QUERY_DONE);
            }
        }
    }
}

}  // namespace
