// What the window's history makes of the workers' reports after a button press.
#include "app/window_history.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "messages/window_message.h"
#include "messages/window_message_ids.h"

namespace {

// Button identifiers given as Press::button. kUpdate, kEnter and kExit start the update, Enter
// Bootload and Exit Bootload operations; kMore stands for a press that starts none.
constexpr int kUpdate = 1004;
constexpr int kEnter = 1043;
constexpr int kExit = 1039;
constexpr int kMore = 1005;  // any other button

// The progress text is what tells the history which step later position reports belong to.
// Positions after "Progress: Application" count as records sent; those after "Progress: Factory
// Defaults" do not.
WindowMessage Text(const char16_t* text) {
    return WindowMessage(UM_PROGRESS_TEXT, 0, 0, MessagePayload::Of(std::u16string(text)));
}

// A report without payload: any value it carries travels in wParam or lParam, as the result and
// version reports below show.
WindowMessage Report(std::uint32_t id, std::uintptr_t w = 0, std::intptr_t l = 0) {
    return WindowMessage(id, w, l);
}

TEST(WindowHistoryTest, OperationsEndInOneEntryEachWithTheUnitsStateAfter) {
    using M = std::function<WindowMessage()>;
    // Each report is a factory, so every case builds its own fresh messages from the same list.
    const M app = [] { return Text(u"Progress: Application"); };
    const M defaults = [] { return Text(u"Progress: Factory Defaults"); };
    const M at800 = [] { return Report(UM_PROGRESS_POSITION, 800); };
    const M at5 = [] { return Report(UM_PROGRESS_POSITION, 5); };
    const M ok = [] { return Report(UM_UPDATE_SUCCEEDED); };
    const M failed = [] { return Report(UM_UPDATE_FAILED); };
    const M silent = [] { return Report(UM_NO_RESPONSE); };
    const M wrong = [] { return Report(UM_WRONG_RESPONSE); };
    const M accepted = [] { return Report(UM_ENTER_BOOTLOAD_RESULT, 1); };
    const M refused = [] { return Report(UM_ENTER_BOOTLOAD_RESULT, 0); };
    const M requery = [] { return Report(UM_REQUERY_BOOTLOAD); };
    const M exited = [] { return Report(UM_EXIT_BOOTLOAD_RESULT, 1); };
    const M notExited = [] { return Report(UM_EXIT_BOOTLOAD_RESULT, 0); };
    // The cases expect this wParam of 0x0100 to show as "1.0" and app12's lParam of 0x00010002 as
    // "1.2". noApp's zero lParam leaves the application empty.
    const M boot10 = [] { return Report(UM_BOOTLOADER_VERSION, 0x0100); };
    const M noBoot = [] { return Report(UM_NO_BOOTLOADER); };
    const M app12 = [] { return Report(UM_APPLICATION_VERSION, 0, 0x00010002); };
    const M noApp = [] { return Report(UM_APPLICATION_VERSION, 0, 0); };
    // A unit found in its application has Enter Bootload switched on.
    const M enterOn = [] { return Report(UM_ENABLE_ENTER_BOOTLOAD, 1); };
    const M done = [] { return Report(UM_QUERY_DONE); };
    // One operation per row. take() must return ended only at report endsAt, and the complete
    // entry must arrive only with the row's last report, once the query that follows has finished.
    struct Case {
        const char* what;
        int button;
        std::vector<M> reports;  // the operation, then the window's query after it
        std::size_t endsAt;      // the report that ends the operation
        const char* outcome;
        int exitCode;
        std::int64_t records;
        const char* after[3];  // mode, application, bootloader
    };
    // In "enter" the first query round (reports 0 to 4) still finds the application. Only the
    // round after requery, closed by the done at index 7, ends the operation. In "enter refused"
    // it is the done at index 3 that ends it, not the refusal at index 2.
    const Case cases[] = {
        {"update",
         kUpdate,
         {app, at800, ok, noBoot, app12, enterOn, done},
         2,
         "success",
         0,
         800,
         {"application", "1.2", ""}},
        // Positions of other steps are no records.
        {"update, defaults after",
         kUpdate,
         {app, at800, defaults, at5, ok, noBoot, app12, enterOn, done},
         4,
         "success",
         0,
         800,
         {"application", "1.2", ""}},
        {"update failed",
         kUpdate,
         {app, at800, failed, boot10, noApp, done},
         2,
         "update-failed",
         5,
         800,
         {"bootloader", "", "1.0"}},
        {"update failed, unit gone after",
         kUpdate,
         {app, at800, failed, silent},
         2,
         "update-failed",
         5,
         800,
         {"not found", "", ""}},
        // Nothing follows these: the entry is whole at once.
        {"no unit", kUpdate, {silent}, 0, "no-response", 3, 0, {"not found", "", ""}},
        {"wrong model", kUpdate, {wrong}, 0, "wrong-response", 4, 0, {"", "", ""}},
        // Enter Bootload ends with the query round that finds the unit in its bootloader.
        {"enter",
         kEnter,
         {noBoot, app12, accepted, requery, done, boot10, app12, done},
         7,
         "success",
         0,
         0,
         {"bootloader", "1.2", "1.0"}},
        {"enter refused",
         kEnter,
         {noBoot, app12, refused, done},
         3,
         "bootload-failed",
         6,
         0,
         {"application", "1.2", ""}},
        {"exit",
         kExit,
         {exited, noBoot, app12, enterOn, done},
         0,
         "success",
         0,
         0,
         {"application", "1.2", ""}},
        {"exit, unit silent",
         kExit,
         {silent, notExited, done},
         1,
         "no-response",
         3,
         0,
         {"not found", "", ""}},
    };
    for (const Case& c : cases) {
        // The history reads the clock through the lambda, so the value set between calls becomes
        // the recorded time: 100 at the press, 103 at the confirmation and 110.5 for every report.
        double clock = 100;
        WindowHistory history([&] { return clock; }, "V1.2", "bench-3");
        WindowHistory::Press press{c.button, "TKM1-A", "1.0", true, false, "Stage"};
        // command() returns an earlier operation's unfinished entry; a fresh history has none to
        // return.
        EXPECT_FALSE(history.command(press)) << c.what;
        clock = 103;  // the confirmation was answered
        history.confirmed(true);
        clock = 110.5;
        std::optional<HistoryEntry> ended;
        std::optional<HistoryEntry> entry;
        int entries = 0;
        for (std::size_t i = 0; i < c.reports.size(); ++i) {
            WindowHistory::Taken taken = history.take(c.reports[i]());
            EXPECT_EQ(taken.ended.has_value(), i == c.endsAt) << c.what << " report " << i;
            if (taken.ended) ended = taken.ended;
            if (taken.complete) {
                entry = taken.complete;
                ++entries;
                EXPECT_EQ(i, c.reports.size() - 1) << c.what << ": whole before the query ended";
            }
        }
        // Reports after the end (the window's later queries) make no second entry.
        EXPECT_FALSE(history.take(Report(UM_NO_RESPONSE)).complete) << c.what;
        // Nothing is left to flush, because the completed entry has already left the history.
        EXPECT_FALSE(history.flush()) << c.what;
        ASSERT_EQ(entries, 1) << c.what;
        ASSERT_TRUE(ended) << c.what;
        EXPECT_EQ(ended->outcome, c.outcome) << c.what;
        EXPECT_EQ(entry->outcome, c.outcome) << c.what;
        EXPECT_EQ(entry->exitCode, c.exitCode) << c.what;
        EXPECT_EQ(entry->recordsSent, c.records) << c.what;
        EXPECT_EQ(entry->afterMode, c.after[0]) << c.what;
        EXPECT_EQ(entry->afterApplication, c.after[1]) << c.what;
        EXPECT_EQ(entry->afterBootloader, c.after[2]) << c.what;
        EXPECT_EQ(entry->device, "TKM1-A");
        EXPECT_EQ(entry->beforeApplication, "1.0");
        EXPECT_EQ(entry->domain, "Stage");
        // From the confirmation to the outcome.
        EXPECT_DOUBLE_EQ(entry->seconds, 7.5) << c.what;
        // Only an update records the release string given to the constructor.
        EXPECT_EQ(entry->release, c.button == kUpdate ? "V1.2" : "") << c.what;
        EXPECT_EQ(entry->program, "reflasher");
        EXPECT_EQ(entry->host, "bench-3");
    }
}

TEST(WindowHistoryTest, PressesThatStartNothingLeaveNothing) {
    // The clock is fixed because no entry is expected from this test.
    WindowHistory history([] { return 1.0; }, "V1.2", "bench-3");
    // Another button, and an update cancelled at its warning: the queries that follow a typed
    // name are no operation's.
    EXPECT_FALSE(history.command({kMore, "TKM1-A", "1.0", true, false, ""}));
    history.confirmed(true);
    EXPECT_FALSE(history.take(Report(UM_NO_RESPONSE)).ended);
    // The confirmation is refused here, so no operation is open and even an update-success report
    // completes nothing.
    EXPECT_FALSE(history.command({kUpdate, "TKM1-A", "1.0", true, false, ""}));
    history.confirmed(false);
    EXPECT_FALSE(history.take(Report(UM_NO_RESPONSE)).ended);
    EXPECT_FALSE(history.take(Report(UM_UPDATE_SUCCEEDED)).complete);
}

TEST(WindowHistoryTest, AnEntryWaitingForItsQueryIsNeverLost) {
    WindowHistory history([] { return 1.0; }, "V1.2", "bench-3");
    // The fifth Press field is the one that comes back as factoryDefaults in the entry below.
    WindowHistory::Press update{kUpdate, "TKM1-A", "1.0", true, true, ""};
    history.command(update);
    history.confirmed(true);
    EXPECT_TRUE(history.take(Report(UM_UPDATE_SUCCEEDED)).ended);
    // The next press comes before the query after the update ended: the update's entry first.
    std::optional<HistoryEntry> earlier =
        history.command({kExit, "TKM1-A", "1.2", true, false, ""});
    ASSERT_TRUE(earlier);
    EXPECT_EQ(earlier->operation, "update");
    EXPECT_TRUE(earlier->factoryDefaults);
    EXPECT_EQ(earlier->afterMode, "");
    history.confirmed(true);
    EXPECT_TRUE(history.take(Report(UM_EXIT_BOOTLOAD_RESULT, 1)).ended);
    // The window closes before the query after the exit ended.
    std::optional<HistoryEntry> last = history.flush();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->operation, "exit-bootload");
    EXPECT_FALSE(last->factoryDefaults);
    EXPECT_FALSE(history.flush());
}

}  // namespace
