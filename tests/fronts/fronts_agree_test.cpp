// The window and the command-line front end read the same worker reports the same way: one
// table of report sequences goes to both, and their outcomes, texts, follow-up queries and
// Enter Bootload rounds must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window_logic.h"
#include "bootloader/sequence/sequence_state.h"
#include "cli/device_result.h"
#include "cli/exit_codes.h"
#include "common/text_conversion.h"
#include "fronts/report_reading.h"
#include "fronts/version_guard.h"
#include "messages/update_failure.h"
#include "messages/window_message.h"
#include "messages/window_message_ids.h"
#include "package/build_package.h"

namespace {

// The window's widgets, reduced to what the decisions set.
class RecordedView final : public MainWindowView {
  public:
    // Both enable calls write the one `enabled` map, so a check on an id cannot tell a control
    // from a menu item; an id never set reads false, because operator[] inserts a default entry.
    void enableControl(int id, bool enable) override { enabled[id] = enable; }
    void enableMenuItem(int id, bool enable) override { enabled[id] = enable; }
    // No list is kept: the view always reports no items and every added domain gets index 0.
    int itemCount(int) override { return 0; }
    // An id with no text reads back as an empty string, inserted by operator[] on the read.
    std::u16string controlText(int id) override { return texts[id]; }
    void setControlText(int id, std::u16string_view text) override { texts[id] = text; }
    bool isChecked(int id) override { return checked[id]; }
    void setChecked(int id, bool on) override { checked[id] = on; }
    // The range is dropped; only the position the logic sets is kept and read back.
    void setProgressRange(std::int32_t, std::int32_t) override {}
    std::int32_t progressPosition() override { return position; }
    void setProgressPosition(std::int32_t p) override { position = p; }
    void setBusyCursor(bool on) override { busy = on; }
    void clearDomains() override {}
    int addDomain(std::u16string_view, unsigned) override { return 0; }
    void selectDomainEntry(int) override {}
    void showAbout() override {}
    void showHelpPages(const PropertiesContainer&, std::u16string) override {}
    void showVersionInformation() override {}
    void showClosingNotice() override {}
    void destroySoon() override {}
    // The delay is ignored and the task is only stored; nothing here runs `later`, so work the
    // logic defers never happens during a case.
    void runLater(std::uint32_t, std::function<void()> task) override { later.push_back(task); }

    std::map<int, bool> enabled;
    std::vector<std::function<void()>> later;
    std::map<int, std::u16string> texts;
    std::map<int, bool> checked;
    std::int32_t position = 0;
    bool busy = false;
};

// Every prompt is kept in the order asked and answered Ok, so any question the logic puts, such as
// the update warning, is accepted and the first result prompt can be read from `asked`.
class RecordedPrompts final : public Prompts {
  public:
    PromptAnswer ask(const Prompt& prompt) override {
        asked.push_back(prompt);
        return PromptAnswer::Ok;
    }
    std::vector<Prompt> asked;
};

// Workers that start at once and are never really run: the reports come from the table.
class RecordedOperations final : public UnitOperations {
  public:
    // The assignment yields true, so each start succeeds and marks a worker as running without one
    // ever existing.
    bool startUpdate(WindowHandle, std::unique_ptr<Transport>) override { return started = true; }
    bool startExit(WindowHandle, std::unique_ptr<Transport>) override { return started = true; }
    bool workerStarted() const override { return started; }
    // Waiting only clears the flag, so the logic sees the worker finished at once.
    void waitForWorker() override { started = false; }
    // Only the mode of each queued request is kept; the request is dropped, so no query is ever
    // carried out and its answer must come from the table.
    void postRequest(std::unique_ptr<UnitRequest> request) override {
        modes.push_back(request->mode);
    }
    bool started = false;
    std::vector<std::uint32_t> modes;  // of the queries queued
};

// Every call returns 0 and moves no bytes; it exists only so the transport hook has something to
// hand the start calls.
class NoTransport final : public Transport {
  public:
    int open(std::uint32_t) override { return 0; }
    int send(const std::uint8_t*, int, std::uint32_t) override { return 0; }
    int receive(std::uint8_t*, int, std::uint32_t) override { return 0; }
    std::u16string kindName() override { return u"NONE"; }
};

// Time stands at 0 and sleeps return at once, so nothing the logic waits for slows a case.
class NoWait final : public Clock {
  public:
    std::uint32_t tickMs() override { return 0; }
    void sleepMs(std::uint32_t) override {}
};

// One worker report: its message id, its two parameters and an optional text. The defaults let a
// row name only the id, as in {UM_QUERY_DONE}.
struct Report {
    std::uint32_t id;
    std::uintptr_t w = 0;
    std::intptr_t l = 0;
    const char16_t* text = nullptr;
};
using Reports = std::vector<Report>;

// A payload is attached only when the row has a text, so a row without one carries no payload
// rather than an empty string.
WindowMessage MessageOf(const Report& r) {
    WindowMessage message(r.id, r.w, r.l);
    if (r.text) message.payload = MessagePayload::Of(std::u16string(r.text));
    return message;
}

// A finished query with UM_NO_BOOTLOADER and an application version of -1; the cases using it
// expect both fronts to report "not found".
Reports NoUnit() {
    return {{UM_ENABLE_ENTER_BOOTLOAD}, {UM_ENABLE_EXIT_BOOTLOAD},
            {UM_NO_BOOTLOADER},         {UM_APPLICATION_VERSION, 0, -1},
            {UM_ENABLE_ENTER_BOOTLOAD}, {UM_ENABLE_EXIT_BOOTLOAD},
            {UM_ENABLE_UPDATE},         {UM_QUERY_DONE}};
}
// A finished query that gives a bootloader version and enables Exit Bootload and Update; the cases
// using it expect the mode "bootloader".
Reports InBootloader() {
    return {{UM_ENABLE_ENTER_BOOTLOAD},      {UM_ENABLE_EXIT_BOOTLOAD},
            {UM_BOOTLOADER_VERSION, 0x0100}, {UM_ENABLE_ENTER_BOOTLOAD},
            {UM_ENABLE_EXIT_BOOTLOAD, 1},    {UM_APPLICATION_VERSION, 0, 0x00020003},
            {UM_ENABLE_UPDATE, 1},           {UM_QUERY_DONE}};
}
// A unit in its application asked to enter bootload mode; `answered` is its EnterBootload result.
Reports EnterRound(bool answered) {
    // The UM_REQUERY_BOOTLOAD report is where a front may queue another round; four refused rounds
    // in a row give three, so the last is not followed by another.
    return {{UM_ENABLE_ENTER_BOOTLOAD},
            {UM_ENABLE_EXIT_BOOTLOAD},
            {UM_NO_BOOTLOADER},
            {UM_APPLICATION_VERSION, 0, 0x00010000},
            {UM_ENABLE_UPDATE},
            {UM_ENABLE_UPDATE},
            {UM_ENTER_BOOTLOAD_RESULT, answered ? 1u : 0u},
            {UM_REQUERY_BOOTLOAD},
            {UM_QUERY_DONE}};
}
// Reports are concatenated in the order given, e.g. EnterRound(true) then InBootloader() is one
// round followed by the query that finds the bootloader.
Reports Join(std::vector<Reports> parts) {
    Reports all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}
// The failed step travels in the first parameter and the kind of failure in the second, each cast
// from its enum.
Report Failed(UpdateStep step, StepFailure how) {
    return {UM_UPDATE_FAILED, static_cast<std::uintptr_t>(step), static_cast<std::intptr_t>(how)};
}

// One row of the table; its name becomes the test's suffix, so it may hold only letters, digits
// and underscores.
struct AgreeCase {
    const char* name;
    Operation operation;
    UpdateChoice choice;
    Reports reports;
    // What the command-line front end makes of them ...
    int exitCode;
    // In UpdateSucceeds the expected 16 is the last position reported before the factory defaults
    // text, while the 26 reported after it is not counted; FactoryDefaultsOnlySaySo expects 0 with
    // a position of 10.
    std::int32_t recordsSent;
    const char* mode;  // of the last query; "" when none finished
    // The step the command line names for a failed update, "" when none failed.
    const char* failedStep;
    const char16_t* text;  // its result text; null: the release's text for this outcome
    // ... and the Enter Bootload rounds both fronts queue after the first request.
    std::size_t enterRounds;
};

class FrontsAgree : public testing::TestWithParam<AgreeCase> {
  protected:
    // The window reads "Update Firmware" together with whether the build holds an image.
    static void SetUpTestSuite() { InitSequenceFlags(LoadBuildPackage()); }
};

// Each case is read by the command-line reader first and then by the window logic with the same
// reports, and the two are compared on result text, error icon, follow-up query and Enter Bootload
// rounds.
TEST_P(FrontsAgree, OnOutcomeTextQueryAndRounds) {
    const AgreeCase& c = GetParam();

    // The command-line front end.
    ReportReader reading(c.operation, c.choice);
    std::size_t cliRounds = 0;
    // A round is counted for each report whose reading asks for a requery.
    for (const Report& r : c.reports) cliRounds += reading.take(MessageOf(r)).requery ? 1 : 0;
    DeviceResult result;
    // The result is taken only after every report has been read, from the reader's final state.
    SetOutcome(&result, reading);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.recordsSent, c.recordsSent);
    // A front that never finished a query must have "" in the table's mode column.
    EXPECT_EQ(reading.queried() ? ModeName(reading.status()) : "", std::string(c.mode));
    EXPECT_EQ(result.failedStep, c.failedStep);
    // A null text leaves the message unchecked against the table, but it is still compared with
    // the window's prompt below.
    if (c.text) {
        EXPECT_EQ(result.message, ToUtf8(c.text));
    }
    EXPECT_EQ(cliRounds, c.enterRounds);

    // The window, started on the same operation and fed the same reports.
    RecordedView view;
    RecordedPrompts prompts;
    RecordedOperations operations;
    MainWindowHooks hooks;
    hooks.makeTransport = [](std::u16string_view) { return std::make_unique<NoTransport>(); };
    // The option flags are handed to the logic by pointer; declared before the logic, they are
    // destroyed after it.
    std::atomic<std::uint8_t> defaults{c.choice.factoryDefaults ? std::uint8_t{1}
                                                                : std::uint8_t{0}};
    std::atomic<std::uint8_t> firmware{c.choice.updateFirmware ? std::uint8_t{1} : std::uint8_t{0}};
    NoWait clock;
    MainWindowLogic logic(view, prompts, operations, std::move(hooks),
                          OptionFlags{&defaults, &firmware}, clock);
    // Set after the logic is built and before any start call, so the operation begins with a
    // non-empty text in control 1000.
    view.texts[1000] = u"TKM1-A";
    switch (c.operation) {
        case Operation::Update:
            logic.StartUpdate();
            // The start asks the update warning, answered Ok; clearing it leaves the result as the
            // first prompt read below.
            prompts.asked.clear();  // the update warning
            break;
        case Operation::ExitBootload:
            logic.StartExit();
            break;
        case Operation::EnterBootload:
            // In this test Enter Bootload reaches the logic as a command, not through a start
            // method.
            logic.onCommand(1043);
            break;
        case Operation::Query:
            // A query is started the way a changed device name starts one.
            logic.onDeviceNameChanged();
            break;
    }
    // Requests queued by the start itself are skipped, so only the follow-ups are compared with
    // the command line's rounds.
    const std::size_t queuedAtStart = operations.modes.size();
    for (const Report& r : c.reports) {
        WindowMessage message = MessageOf(r);
        logic.onMessage(message);
    }
    // A successful update or exit holds its result until the restarted unit answers: here it
    // comes back running the release's version.
    if (logic.waitingForRestart()) {
        // The release version is read from the build's own text so the unit can come back running
        // exactly that version.
        std::uint32_t release = 0;
        ASSERT_TRUE(ParseReleaseVersion(ReleaseVersionText(UnitProperties), &release));
        // No result may be shown before the restarted unit has answered.
        EXPECT_TRUE(prompts.asked.empty());
        // A query in which the unit runs its application at the release's version, with Enter
        // Bootload enabled.
        for (const Report& r :
             Join({{{UM_ENABLE_ENTER_BOOTLOAD}, {UM_ENABLE_EXIT_BOOTLOAD}},
                   {{UM_NO_BOOTLOADER},
                    {UM_APPLICATION_VERSION, 0, static_cast<std::intptr_t>(release)},
                    {UM_ENABLE_UPDATE},
                    {UM_ENABLE_ENTER_BOOTLOAD, 1},
                    {UM_QUERY_DONE}}})) {
            WindowMessage message = MessageOf(r);
            logic.onMessage(message);
        }
    }
    const std::vector<std::uint32_t> queued(operations.modes.begin() + queuedAtStart,
                                            operations.modes.end());

    // The window shows the result the command line prints first, as an error exactly when the
    // command line fails, and gives the controls back once the operation is over.
    if (c.operation == Operation::Query) {
        EXPECT_TRUE(prompts.asked.empty());
    } else {
        ASSERT_FALSE(prompts.asked.empty());
        // Trailing newlines and spaces are trimmed first, so a window text such as "Bootload mode
        // exited.\n" still equals the command line's "Bootload mode exited."
        std::string shown = ToUtf8(prompts.asked.front().text);
        while (!shown.empty() && (shown.back() == '\n' || shown.back() == ' ')) shown.pop_back();
        EXPECT_EQ(shown, result.message);
        // The error icon must appear exactly when the exit code is not success, e.g. on
        // kExitUpdateFailed but not on kExitSuccess.
        EXPECT_EQ(prompts.asked.front().icon == PromptIcon::Error, result.exitCode != kExitSuccess);
        EXPECT_FALSE(view.busy);
        // enabled[1000] reads false if the logic never enabled that control, so this fails unless
        // control 1000 was given back.
        EXPECT_TRUE(view.enabled[1000]);
    }
    // A follow-up query exactly when the command line runs one; as many rounds in both.
    const auto count = [&](std::uint32_t mode) {
        return static_cast<std::size_t>(std::count(queued.begin(), queued.end(), mode));
    };
    EXPECT_EQ(count(kQueryOnly) > 0, reading.queryFollows());
    // Since cliRounds is also checked against the table's enterRounds above, this ties the
    // window's Enter Bootload requests to the table too.
    EXPECT_EQ(count(kQueryAndEnterBootload), cliRounds);
}

// Each row runs as its own test, named by the lambda at the end after the row's name field.
INSTANTIATE_TEST_SUITE_P(
    Reports, FrontsAgree,
    testing::Values(
        // Firmware and defaults: the result names both.
        AgreeCase{"UpdateSucceeds",
                  Operation::Update,
                  {true, true},
                  {{UM_PROGRESS_TEXT, 0, 0, u"Progress: Initializing"},
                   {UM_PROGRESS_RANGE, 0, 26},
                   {UM_PROGRESS_TEXT, 0, 0, u"Progress: Application"},
                   {UM_PROGRESS_POSITION, 8},
                   {UM_PROGRESS_POSITION, 16},
                   {UM_PROGRESS_TEXT, 0, 0, u"Progress: Factory Defaults"},
                   {UM_PROGRESS_POSITION, 26},
                   {UM_UPDATE_SUCCEEDED}},
                  kExitSuccess,
                  16,
                  "",
                  "",
                  u"The firmware updated successfully. The factory defaults were restored.",
                  0},
        AgreeCase{"FactoryDefaultsOnlySaySo",
                  Operation::Update,
                  {false, true},
                  {{UM_PROGRESS_RANGE, 0, 10},
                   {UM_PROGRESS_TEXT, 0, 0, u"Progress: Factory Defaults"},
                   {UM_PROGRESS_POSITION, 10},
                   {UM_UPDATE_SUCCEEDED}},
                  kExitSuccess,
                  0,
                  "",
                  "",
                  u"The factory defaults were restored.",
                  0},
        AgreeCase{"UpdateStopsPartWay",
                  Operation::Update,
                  {},
                  {{UM_PROGRESS_TEXT, 0, 0, u"Progress: Application"},
                   {UM_PROGRESS_RANGE, 0, 6249},
                   {UM_PROGRESS_POSITION, 8},
                   Failed(UpdateStep::Records, StepFailure::Unanswered)},
                  kExitUpdateFailed,
                  8,
                  "",
                  "records",
                  u"The firmware update could not complete. The unit stopped answering while "
                  u"records were sent.",
                  0},
        AgreeCase{"EraseRefused",
                  Operation::Update,
                  {},
                  {Failed(UpdateStep::Erase, StepFailure::Refused)},
                  kExitUpdateFailed,
                  0,
                  "",
                  "erase",
                  u"The firmware update could not complete. The unit refused to erase its "
                  u"application.",
                  0},
        AgreeCase{"ProgramStartRefused",
                  Operation::Update,
                  {},
                  {Failed(UpdateStep::ProgramStart, StepFailure::Refused)},
                  kExitUpdateFailed,
                  0,
                  "",
                  "program-start",
                  u"The firmware update could not complete. The unit refused to start "
                  u"programming.",
                  0},
        AgreeCase{"FirstBlockRefused",
                  Operation::Update,
                  {},
                  {Failed(UpdateStep::Records, StepFailure::Refused)},
                  kExitUpdateFailed,
                  0,
                  "",
                  "records",
                  u"The firmware update could not complete. The unit refused a block of records.",
                  0},
        AgreeCase{"UnitInItsApplication",
                  Operation::Update,
                  {},
                  {{UM_UPDATE_FAILED, static_cast<std::uintptr_t>(UpdateStep::NotInBootloader)}},
                  kExitUpdateFailed,
                  0,
                  "",
                  "bootload-mode",
                  u"The firmware update could not complete. The unit runs its application: enter "
                  u"Bootload Mode first.",
                  0},
        AgreeCase{"UpdateWithoutAnswer",
                  Operation::Update,
                  {},
                  {{UM_NO_RESPONSE}},
                  kExitNoResponse,
                  0,
                  "",
                  "",
                  nullptr,
                  0},
        AgreeCase{"UpdateOfAnotherModel",
                  Operation::Update,
                  {},
                  {{UM_WRONG_RESPONSE}},
                  kExitWrongResponse,
                  0,
                  "",
                  "",
                  nullptr,
                  0},
        AgreeCase{"ExitDone",
                  Operation::ExitBootload,
                  {},
                  {{UM_EXIT_BOOTLOAD_RESULT, 1}},
                  kExitSuccess,
                  0,
                  "",
                  "",
                  u"Bootload mode exited.",
                  0},
        // The first report says more than the failed result that follows it.
        AgreeCase{"ExitWithoutAnswer",
                  Operation::ExitBootload,
                  {},
                  {{UM_NO_RESPONSE}, {UM_EXIT_BOOTLOAD_RESULT, 0}},
                  kExitNoResponse,
                  0,
                  "",
                  "",
                  nullptr,
                  0},
        AgreeCase{"ExitOfAnotherModel",
                  Operation::ExitBootload,
                  {},
                  {{UM_WRONG_RESPONSE}, {UM_EXIT_BOOTLOAD_RESULT, 0}},
                  kExitWrongResponse,
                  0,
                  "",
                  "",
                  nullptr,
                  0},
        AgreeCase{"QueryFindsNobody",
                  Operation::Query,
                  {},
                  NoUnit(),
                  kExitNoResponse,
                  0,
                  "not found",
                  "",
                  u"Not found",
                  0},
        AgreeCase{"QueryFindsTheBootloader",
                  Operation::Query,
                  {},
                  InBootloader(),
                  kExitSuccess,
                  0,
                  "bootloader",
                  "",
                  u"",
                  0},
        AgreeCase{"QueryFindsTheApplication",
                  Operation::Query,
                  {},
                  {{UM_ENABLE_ENTER_BOOTLOAD},
                   {UM_ENABLE_EXIT_BOOTLOAD},
                   {UM_NO_BOOTLOADER},
                   {UM_APPLICATION_VERSION, 0, -1},
                   {UM_ENABLE_UPDATE},
                   {UM_ENABLE_ENTER_BOOTLOAD, 1},
                   {UM_ENABLE_EXIT_BOOTLOAD},
                   {UM_ENABLE_UPDATE},
                   {UM_QUERY_DONE}},
                  kExitSuccess,
                  0,
                  "application",
                  "",
                  u"",
                  0},
        AgreeCase{"EnterThenBootloader",
                  Operation::EnterBootload,
                  {},
                  Join({EnterRound(true), InBootloader()}),
                  kExitSuccess,
                  0,
                  "bootloader",
                  "",
                  u"Bootload Mode Enabled.",
                  1},
        AgreeCase{"EnterFindsTheBootloaderAlready",
                  Operation::EnterBootload,
                  {},
                  InBootloader(),
                  kExitSuccess,
                  0,
                  "bootloader",
                  "",
                  u"Bootload Mode Enabled.",
                  0},
        // Three more rounds after the first, then the user is told.
        AgreeCase{
            "EnterRefusedEveryRound",
            Operation::EnterBootload,
            {},
            Join({EnterRound(false), EnterRound(false), EnterRound(false), EnterRound(false)}),
            kExitBootloadFailed,
            0,
            "application",
            "",
            u"Unable to enter Bootload Mode. The unit keeps running its application.",
            3},
        // It answered, restarted, and never came back.
        AgreeCase{"EnterAndGone",
                  Operation::EnterBootload,
                  {},
                  Join({EnterRound(true), NoUnit()}),
                  kExitBootloadFailed,
                  0,
                  "not found",
                  "",
                  u"Unable to enter Bootload Mode.",
                  1},
        AgreeCase{"EnterFindsNobody",
                  Operation::EnterBootload,
                  {},
                  NoUnit(),
                  kExitNoResponse,
                  0,
                  "not found",
                  "",
                  u"Unable to enter Bootload Mode.",
                  0}),
    [](const testing::TestParamInfo<AgreeCase>& row) { return std::string(row.param.name); });

// Without any outcome report nobody can say the unit is whole: both fronts call it a failure.
TEST(ReportReading, OperationsWithoutAnOutcomeReportFail) {
    // This test is outside FrontsAgree, whose suite setup loads the package, so it loads it itself
    // and stops if that fails.
    ASSERT_TRUE(LoadBuildPackage());
    // A reader given only the operation and no reports has no outcome report, so its outcome is
    // the operation's failure.
    EXPECT_EQ(ReportReader(Operation::Update).outcome(), Outcome::UpdateFailed);
    EXPECT_EQ(ReportReader(Operation::ExitBootload).outcome(), Outcome::ModeChangeFailed);
    // Without a failed step the text is only the first sentence; EraseRefused shows the same
    // sentence followed by the step's own.
    EXPECT_EQ(ReportReader(Operation::Update).resultText(),
              u"The firmware update could not complete.");
}

}  // namespace
