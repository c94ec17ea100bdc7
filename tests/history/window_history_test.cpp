// What the window's history makes of the workers' reports after a button press.
#include "history/window_history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/window_message.h"
#include "messages/window_message_ids.h"

namespace {

// Button numbers handed to command(); only kUpdate cases expect the release string in the entry,
// and kMore is a button for which no entry is expected at all.
constexpr int kUpdate = 1004;
constexpr int kEnter = 1043;
constexpr int kExit = 1039;
constexpr int kMore = 1005;  // any other button

WindowMessage Text(const char16_t* text) {
    return WindowMessage(UM_PROGRESS_TEXT, 0, 0, MessagePayload::Of(std::u16string(text)));
}

// Each case presses one button, feeds the listed worker reports in order, and checks that exactly
// one history entry comes out when one is expected, with the fields it should carry.
TEST(WindowHistoryTest, OperationsEndInOneEntryEach) {
    struct Case {
        const char* what;
        int button;
        // Factories rather than messages, so every case builds its reports anew when it feeds
        // them.
        std::vector<WindowMessage (*)()> reports;
        // When false, no report may end the operation and outcome, exitCode and records are not
        // checked.
        bool entry;
        const char* outcome;
        int exitCode;
        std::int64_t records;
    };
    using M = WindowMessage (*)();
    const M app = [] { return Text(u"Progress: Application"); };
    const M defaults = [] { return Text(u"Progress: Factory Defaults"); };
    // A position reported while the application step is active becomes recordsSent; in the
    // defaults case the later position 5 does not replace 800.
    const M at800 = [] { return WindowMessage(UM_PROGRESS_POSITION, 800, 0); };
    const M at5 = [] { return WindowMessage(UM_PROGRESS_POSITION, 5, 0); };
    const M ok = [] { return WindowMessage(UM_UPDATE_SUCCEEDED, 0, 0); };
    const M failed = [] { return WindowMessage(UM_UPDATE_FAILED, 0, 0); };
    const M silent = [] { return WindowMessage(UM_NO_RESPONSE, 0, 0); };
    const M wrong = [] { return WindowMessage(UM_WRONG_RESPONSE, 0, 0); };
    // wParam 1 reports that the bootloader was entered, 0 that it was not.
    const M entered = [] { return WindowMessage(UM_ENTER_BOOTLOAD_RESULT, 1, 0); };
    const M notEntered = [] { return WindowMessage(UM_ENTER_BOOTLOAD_RESULT, 0, 0); };
    const M exited = [] { return WindowMessage(UM_EXIT_BOOTLOAD_RESULT, 1, 0); };
    const Case cases[] = {
        {"update", kUpdate, {app, at800, ok}, true, "success", 0, 800},
        // Positions of other steps are no records.
        {"update, defaults after",
         kUpdate,
         {app, at800, defaults, at5, ok},
         true,
         "success",
         0,
         800},
        {"update failed", kUpdate, {app, at800, failed}, true, "update-failed", 5, 800},
        {"no unit", kUpdate, {silent}, true, "no-response", 3, 0},
        {"wrong model", kUpdate, {wrong}, true, "wrong-response", 4, 0},
        {"enter", kEnter, {entered}, true, "success", 0, 0},
        {"enter failed", kEnter, {notEntered}, true, "bootload-failed", 6, 0},
        {"exit", kExit, {exited}, true, "success", 0, 0},
        // Another operation's result does not end this one.
        {"update sees an exit result", kUpdate, {exited}, false, "", 0, 0},
        {"other button", kMore, {silent}, false, "", 0, 0},
    };
    for (const Case& c : cases) {
        // The history reads time through this lambda, which captures clock by reference, so moving
        // clock between command() and the reports gives seconds = 107.5 - 100 = 7.5.
        double clock = 100;
        WindowHistory history([&] { return clock; }, "V1.2", "bench-3");
        history.command(c.button, "TKM1-A", "1.0");
        clock = 107.5;
        std::optional<HistoryEntry> entry;
        int entries = 0;
        for (M report : c.reports)
            if (auto e = history.take(report())) {
                entry = e;
                ++entries;
            }
        // Reports after the end (the window's own query) make no second entry.
        if (c.entry) {
            // One more report after the ending one must not yield a second entry.
            EXPECT_FALSE(history.take(WindowMessage(UM_NO_RESPONSE, 0, 0))) << c.what;
        }
        EXPECT_EQ(entries, c.entry ? 1 : 0) << c.what;
        // Cases without an entry have nothing more to compare.
        if (!entry) continue;
        EXPECT_EQ(entry->outcome, c.outcome) << c.what;
        EXPECT_EQ(entry->exitCode, c.exitCode) << c.what;
        EXPECT_EQ(entry->recordsSent, c.records) << c.what;
        EXPECT_EQ(entry->device, "TKM1-A");
        EXPECT_EQ(entry->beforeApplication, "1.0");
        EXPECT_DOUBLE_EQ(entry->seconds, 7.5);
        // Only the update operation records the release given to the constructor.
        EXPECT_EQ(entry->release, c.button == kUpdate ? "V1.2" : "") << c.what;
        EXPECT_EQ(entry->program, "reflasher");
        EXPECT_EQ(entry->host, "bench-3");
    }
}

}  // namespace
