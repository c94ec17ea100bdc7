// The main window through its real widgets, against a simulated unit.
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QTest>

#include "main_window_fixture.h"
#include "messages/window_message_ids.h"

namespace {

// One row per control: the widget's object name is its numeric id, the kind is checked with
// QObject::inherits so a subclass also passes, and a null text skips the text check, as for the
// progress bar and the network combo.
struct ControlCase {
    int id;
    const char* kind;
    const char* text;  // nullptr: not looked at
    bool enabled;
};

// Checks the window as SetUp leaves it, before any name is typed: each listed control must exist,
// be visible and have the given enabled state, with the operation buttons and both combo boxes off
// because no query has reported yet.
TEST_F(MainWindowTest, StartsWithEveryControlAsTheTemplateSays) {
    const ControlCase cases[] = {
        {1002, "QLabel", "Product Name:\t\tTKM-1", true},
        {1014, "QLabel", "Build Version:\t\tV1.2", true},
        {1023, "QPushButton", "&More...", true},
        {1076, "QLabel", "&Network:", true},
        {1077, "QComboBox", nullptr, false},
        {1060, "QLabel", "Dante D&omain:", true},
        {1056, "QComboBox", "<unmanaged>", false},
        {1061, "QPushButton", "Lo&gin...", true},
        {1050, "QLabel", "D&evice Name:", true},
        {1000, "QLineEdit", "", true},
        {1049, "QLabel", "Application Version:", true},
        {1051, "QLabel", "", true},
        {1001, "QPushButton", "&Discover...", true},
        {1043, "QPushButton", "En&ter Bootload", false},
        {1039, "QPushButton", "E&xit Bootload", false},
        {1011, "QLabel", "Progress: Idle", true},
        {1092, "QLabel", "", true},
        {1003, "QProgressBar", nullptr, true},
        {1004, "QPushButton", "&Update", false},
        {1078, "QGroupBox", "Update", true},
        {1079, "QCheckBox", "Fa&ctory Defaults", true},
        {1080, "QCheckBox", "Update Fi&rmware", true},
    };
    // ASSERT_NE returns from the test at the first missing control, so later steps never run with
    // a null widget.
    for (const ControlCase& c : cases) {
        QWidget* widget = control(c.id);
        ASSERT_NE(widget, nullptr) << c.id;
        EXPECT_TRUE(widget->inherits(c.kind)) << c.id;
        EXPECT_EQ(widget->isEnabled(), c.enabled) << c.id;
        EXPECT_TRUE(widget->isVisible()) << c.id;
        // text(id) reads through window->controlText rather than each widget's own accessor, so
        // labels, buttons, the group box title and the line edit are all compared the same way.
        if (c.text) {
            EXPECT_EQ(text(c.id), QString(c.text)) << c.id;
        }
    }
    EXPECT_EQ(window->windowTitle(), "TKM-1 Firmware Updater");
    // The domain combo starts with a single entry whose data is 0xFFFF, the same number the domain
    // test posts together with "<unmanaged>".
    EXPECT_EQ(control<QComboBox>(1056)->count(), 1);
    EXPECT_EQ(control<QComboBox>(1056)->currentData().toUInt(), 0xFFFFu);
    EXPECT_EQ(control<QProgressBar>(1003)->value(), 0);
    EXPECT_TRUE(control<QPushButton>(1004)->isDefault());
    EXPECT_FALSE(control<QCheckBox>(1079)->isChecked());
    EXPECT_TRUE(control<QCheckBox>(1080)->isChecked());  // the build holds an image

    // Menu actions are looked up like the controls, by their numeric ids as object names; each
    // must carry its label, mnemonic included, and be enabled.
    const std::pair<int, const char*> menu[] = {{32771, "&Update"},
                                                {105, "E&xit"},
                                                {32772, "Unit &Preparations"},
                                                {32773, "Update &Instructions"},
                                                {104, "&About ..."}};
    for (auto [id, label] : menu) {
        auto* action = window->findChild<QAction*>(QString::number(id));
        ASSERT_NE(action, nullptr) << id;
        EXPECT_EQ(action->text(), QString(label));
        EXPECT_TRUE(action->isEnabled()) << id;
    }
}

// Each click toggles its box and writes the global flag at once, with no query needed; from the
// states checked above (Factory Defaults clear, Update Firmware set) the first two clicks give 1
// and 0, and the third click clears Factory Defaults again.
TEST_F(MainWindowTest, CheckBoxesWriteTheirFlags) {
    control<QCheckBox>(1079)->click();
    control<QCheckBox>(1080)->click();
    EXPECT_EQ(FactoryDefaultsFlag.load(), 1);
    EXPECT_EQ(UpdateFirmwareFlag.load(), 0);
    control<QCheckBox>(1079)->click();
    EXPECT_EQ(FactoryDefaultsFlag.load(), 0);
}

// What a query leaves on the window for units in each state.
struct QueryCase {
    // Used as the test name suffix by the instantiation's name generator, so each row's name must
    // be distinct and usable in a test name.
    const char* name;
    UnitMode mode;
    std::uint32_t applicationVersion;
    bool silent;
    const char* version;
    // Expected enabled state of Enter Bootload, Exit Bootload and Update once the query has ended.
    bool enter, exit, update;
};

class QueryReports : public MainWindowTest, public testing::WithParamInterface<QueryCase> {};

// Swaps in a unit of the row's mode before anything talks to it, then checks the window twice:
// while the gated transport holds the query's open, and after the query ends.
TEST_P(QueryReports, SwitchTheButtons) {
    const QueryCase& c = GetParam();
    UnitConfig config;
    config.startMode = c.mode;
    config.applicationVersion = c.applicationVersion;
    newUnit(config);
    // A silent unit answers nothing, so its query fails; that row expects "Not found" and all
    // three operation buttons off.
    unit->setFaults(UnitFaults{.silent = c.silent});

    // With the gate shut, GatedTransport::open waits for up to ten seconds, so what setText
    // changes at once can be checked before any report arrives.
    gate.set(false);  // hold the query while the window shows what it does at once
    control<QLineEdit>(1000)->setText("TKM-1-0a1b2c");
    EXPECT_EQ(text(1051), "Searching...");
    for (int id : {1001, 1077, 1061, 1043, 1039, 1004}) EXPECT_FALSE(enabled(id)) << id;
    gate.set(true);
    // Discover coming back on marks the end of the query; processEvents then delivers any report
    // still queued behind it.
    ASSERT_TRUE(WaitUntil([&] { return enabled(1001); }));
    QApplication::processEvents();

    // The transport hook records the name each transport is made for, so the last entry shows the
    // query used the typed device name.
    EXPECT_EQ(names.back(), u"TKM-1-0a1b2c");
    EXPECT_EQ(text(1051), QString(c.version));
    EXPECT_EQ(enabled(1043), c.enter);
    EXPECT_EQ(enabled(1039), c.exit);
    EXPECT_EQ(enabled(1004), c.update);
    EXPECT_TRUE(enabled(1061));
    EXPECT_TRUE(prompts.asked.empty());  // a failed query shows no box
}

// Worked rows: 0x00010001 shows "1.1" and 0x00020003 shows "2.3"; kNoApplication shows "Not found"
// yet Exit and Update stay on because the unit still answers in bootloader mode, while only the
// silent row turns all three off.
INSTANTIATE_TEST_SUITE_P(
    Units, QueryReports,
    testing::Values(QueryCase{"Application", UnitMode::Application, 0x00010001, false, "1.1", true,
                              false, false},
                    QueryCase{"Bootloader", UnitMode::Bootloader, 0x00020003, false, "2.3", false,
                              true, true},
                    QueryCase{"BootloaderWithoutApplication", UnitMode::Bootloader, kNoApplication,
                              false, "Not found", false, true, true},
                    QueryCase{"Silent", UnitMode::Bootloader, 0x00010000, true, "Not found", false,
                              false, false}),
    [](const testing::TestParamInfo<QueryCase>& row) { return row.param.name; });

// The default unit's query enables Update and Exit; clearing the name must then turn off Update
// alone, leaving File > Update, Exit Bootload and Discover as they were and asking for no
// transport.
TEST_F(MainWindowTest, ClearingTheNameDisablesOnlyTheUpdateButton) {
    typeName("TKM-1-0a1b2c");
    ASSERT_TRUE(enabled(1004));
    // names grows by one for each transport the window asks for, so its size counts queries and
    // operations alike.
    const std::size_t queries = names.size();
    control<QLineEdit>(1000)->clear();
    EXPECT_FALSE(enabled(1004));
    EXPECT_TRUE(window->findChild<QAction*>("32771")->isEnabled());
    EXPECT_TRUE(enabled(1039));
    EXPECT_TRUE(enabled(1001));
    EXPECT_EQ(names.size(), queries);  // no query queued
}

// Runs a whole update on the fake clock: the warning box takes the script's default answer, then
// the success box follows; afterwards the unit must hold every image record and the window must be
// back to idle.
TEST_F(MainWindowTest, UpdateRunsToSuccessAndResetsTheProgress) {
    typeName("TKM-1-0a1b2c");
    ASSERT_TRUE(enabled(1004));
    int highestPosition = 0;
    // Keeps the highest value the bar reached, since the bar is reset to zero at the end and only
    // the peak shows that progress was reported.
    QObject::connect(control<QProgressBar>(1003), &QProgressBar::valueChanged,
                     [&](int value) { highestPosition = std::max(highestPosition, value); });
    control<QPushButton>(1004)->click();

    ASSERT_TRUE(waitForPrompts(2));
    EXPECT_EQ(prompts.asked[0].caption, u"Warning");
    EXPECT_EQ(prompts.asked[0].buttons, PromptButtons::OkCancel);
    EXPECT_EQ(prompts.asked[0].text, UpdaterProperties.GetText(u"update-warning"));
    EXPECT_EQ(prompts.asked[1].text, u"The firmware updated successfully.");
    EXPECT_EQ(prompts.asked[1].caption, u"Success");
    EXPECT_EQ(prompts.asked[1].icon, PromptIcon::Information);

    EXPECT_TRUE(unit->programmingComplete());
    EXPECT_EQ(unit->programmedRecordCount(), ApplicationImage.RecordCount);
    EXPECT_GT(highestPosition, 0);
    EXPECT_EQ(text(1011), "Progress: Idle");
    EXPECT_EQ(control<QProgressBar>(1003)->value(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The tray goes busy once for the worker and idle once on its outcome; the queries around it
    // leave the tray alone.
    EXPECT_EQ(trayBusy, (std::vector<bool>{true, false}));
    EXPECT_TRUE(enabled(1001));
    EXPECT_TRUE(enabled(1000));
    // A version query follows the outcome.
    EXPECT_TRUE(WaitUntil([&] { return names.size() >= 3; }));
}

// With Cancel on the warning the update never starts: enabled states are recorded before the click
// and compared after it, and no transport is requested.
TEST_F(MainWindowTest, CancelOnTheWarningChangesNothing) {
    typeName("TKM-1-0a1b2c");
    std::map<int, bool> before;
    for (int id : {1001, 1000, 1004, 1039, 1043, 1061, 1079, 1080, 1023}) before[id] = enabled(id);
    const std::size_t transports = names.size();
    // Answers are taken in order, so this single Cancel goes to the warning box.
    prompts.answers = {PromptAnswer::Cancel};
    control<QPushButton>(1004)->click();
    ASSERT_EQ(prompts.asked.size(), 1u);
    for (auto [id, was] : before) EXPECT_EQ(enabled(id), was) << id;
    EXPECT_EQ(names.size(), transports);
    EXPECT_FALSE(operations.workerStarted());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The unit goes silent only after the query has enabled Exit, so the worker's exit meets no reply
// and two boxes follow: the no-response error, then the exit failure.
TEST_F(MainWindowTest, ExitAgainstASilentUnitShowsNoResponseThenFailure) {
    typeName("TKM-1-0a1b2c");
    ASSERT_TRUE(enabled(1039));
    unit->setFaults(UnitFaults{.silent = true});
    const std::size_t transports = names.size();
    control<QPushButton>(1039)->click();
    ASSERT_TRUE(waitForPrompts(2));
    EXPECT_EQ(prompts.asked[0].text, UpdaterProperties.GetText(u"error-message.NoResponse"));
    EXPECT_EQ(prompts.asked[0].caption, u"Error");
    EXPECT_EQ(prompts.asked[0].icon, PromptIcon::Error);
    EXPECT_EQ(prompts.asked[1].text, u"Bootload mode failed to exit.");
    EXPECT_EQ(prompts.asked[1].caption, u"Error");
    // One transport for the worker, then the query that follows the outcome.
    EXPECT_TRUE(WaitUntil([&] { return names.size() >= transports + 2; }));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A unit starting in application mode enables only Enter Bootload; the click shows the busy cursor
// and locks the name field before the worker's outcome arrives.
TEST_F(MainWindowTest, EnterBootloadSwitchesTheUnitAndRequeries) {
    UnitConfig config;
    config.startMode = UnitMode::Application;
    newUnit(config);
    typeName("TKM-1-0a1b2c");
    ASSERT_TRUE(enabled(1043));
    control<QPushButton>(1043)->click();
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(enabled(1000));
    ASSERT_TRUE(waitForPrompts(1));
    EXPECT_EQ(prompts.asked[0].text, u"Bootload Mode Enabled.");
    EXPECT_EQ(prompts.asked[0].caption, u"Success");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The re-query finds the bootloader.
    EXPECT_TRUE(WaitUntil([&] { return enabled(1039) && enabled(1004); }));
    // Enter Bootload goes off again because the re-query now sees the bootloader.
    EXPECT_FALSE(enabled(1043));
}

// Without a typed name, forcing Exit Bootload on and clicking it must open no box and start no
// worker, leaving the name field and Discover enabled.
TEST_F(MainWindowTest, EmptyNameStartsNoOperation) {
    // File > Update keeps its state when the name is cleared, so it can be chosen without one.
    window->findChild<QAction*>("32771")->trigger();
    control<QPushButton>(1039)->setEnabled(true);
    control<QPushButton>(1039)->click();
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_FALSE(operations.workerStarted());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(enabled(1000));
    EXPECT_TRUE(enabled(1001));
}

TEST_F(MainWindowTest, ProgressReportsMoveTheBar) {
    // send returns whether the window took the message, and the range and the bar's reset to its
    // minimum are checked straight after it; the posted position and text come through the event
    // loop, hence the wait.
    ASSERT_TRUE(Windows().send(window->handle(), UM_PROGRESS_RANGE, 5, 105));
    EXPECT_EQ(control<QProgressBar>(1003)->minimum(), 5);
    EXPECT_EQ(control<QProgressBar>(1003)->maximum(), 105);
    EXPECT_EQ(control<QProgressBar>(1003)->value(), 5);
    Windows().post(window->handle(), UM_PROGRESS_POSITION, 50);
    Windows().post(window->handle(),
                   WindowMessage(UM_PROGRESS_TEXT, 0, 0,
                                 MessagePayload::Of(std::u16string(u"Progress: Application"))));
    ASSERT_TRUE(WaitUntil([&] { return text(1011) == "Progress: Application"; }));
    EXPECT_EQ(control<QProgressBar>(1003)->value(), 50);
}

TEST_F(MainWindowTest, DomainListFollowsTheDomainReports) {
    // Posts a window message with a domain number and, when a name is given, that name as payload;
    // an empty name posts no payload at all.
    auto post = [&](std::uint32_t id, unsigned number = 0, std::u16string name = u"") {
        Windows().post(window->handle(),
                       WindowMessage(id, number, 0,
                                     name.empty() ? MessagePayload{} : MessagePayload::Of(name)));
    };
    auto* combo = control<QComboBox>(1056);
    post(UM_DOMAINS_CLEAR);
    post(UM_DOMAIN_ADD, 0xFFFF, u"<unmanaged>");
    post(UM_DOMAIN_ADD, 1, u"Studio");
    // UM_DOMAIN_ADD_CURRENT adds and selects, so "Stage" with number 2 becomes current, and the
    // clear followed by three adds leaves a count of three.
    post(UM_DOMAIN_ADD_CURRENT, 2, u"Stage");
    ASSERT_TRUE(WaitUntil([&] { return combo->count() == 3; }));
    EXPECT_EQ(combo->currentText(), "Stage");
    EXPECT_EQ(combo->currentData().toUInt(), 2u);
    EXPECT_TRUE(combo->isEnabled());
    // Reset leaves only the "<unmanaged>" entry and disables the combo, as at start.
    post(UM_DOMAINS_RESET);
    ASSERT_TRUE(WaitUntil([&] { return combo->count() == 1; }));
    EXPECT_EQ(combo->currentText(), "<unmanaged>");
    EXPECT_FALSE(combo->isEnabled());
}

// The window does not keep the order it is given: None, eth1, Eth0 come back shown as Eth0, eth1,
// None, with the selection set by name and no choice reported for it.
TEST_F(MainWindowTest, NetworkListMirrorsTheManagerAndReportsTheUsersChoice) {
    auto* combo = control<QComboBox>(1077);
    NetworkListUpdate fill;
    fill.items = {{u"None", std::nullopt}, {u"eth1", MacAddress{}}, {u"Eth0", MacAddress{}}};
    fill.enabled = true;
    window->applyNetworkUpdate(fill);
    NetworkListUpdate select;
    select.kind = NetworkListUpdate::Kind::Select;
    select.name = u"eth1";
    window->applyNetworkUpdate(select);
    ASSERT_EQ(combo->count(), 3);
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
    EXPECT_EQ(shown, QStringList({"Eth0", "eth1", "None"}));
    EXPECT_EQ(combo->currentText(), "eth1");
    EXPECT_TRUE(combo->isEnabled());
    EXPECT_TRUE(chosenNetworks.empty());  // the program's own filling is no choice

    // Index 0 reports "Eth0"; index 2, the "None" item given with no address, reports an empty
    // name, and the selection stays at 2.
    combo->setCurrentIndex(0);
    combo->setCurrentIndex(2);
    EXPECT_EQ(chosenNetworks, (std::vector<std::u16string>{u"Eth0", u""}));
    EXPECT_EQ(window->networks().selection(), 2);
}

// Once closed, the handle is no longer accepted, so both post and send return false instead of
// reaching the destroyed window.
TEST_F(MainWindowTest, ReportsToAClosedWindowAreDropped) {
    const WindowHandle handle = window->handle();
    window->close();  // answered Yes by the script
    ASSERT_TRUE(destroyed);
    EXPECT_FALSE(Windows().post(handle, UM_QUERY_DONE));
    EXPECT_FALSE(Windows().send(handle, UM_PROGRESS_RANGE, 0, 10));
}

// The scripted No keeps the window open; File > Exit then asks the same question and the script's
// default answer closes it.
TEST_F(MainWindowTest, CloseAsksAndNoKeepsTheProgramRunning) {
    prompts.answers = {PromptAnswer::No};
    window->close();
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text, u"Close the application ?");
    EXPECT_EQ(prompts.asked[0].caption, u"Close");
    EXPECT_EQ(prompts.asked[0].icon, PromptIcon::Question);
    EXPECT_EQ(prompts.asked[0].buttons, PromptButtons::YesNo);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(destroyed);

    window->findChild<QAction*>("105")->trigger();  // File > Exit asks the same; Yes closes
    ASSERT_TRUE(WaitUntil([&] { return destroyed; }));
    EXPECT_EQ(prompts.asked.size(), 2u);
    EXPECT_FALSE(window->isVisible());
}

// The gate holds the update worker inside its transport open, and waiting reaching one shows it is
// caught; closing with Yes then only shows the closing notice, and the window goes only after the
// gate opens and the update ends with its success box.
TEST_F(MainWindowTest, ClosingDuringAnUpdateWaitsForItsOutcome) {
    typeName("TKM-1-0a1b2c");
    gate.set(false);
    control<QPushButton>(1004)->click();
    ASSERT_TRUE(WaitUntil([&] { return gate.waiting.load() == 1; }));
    window->close();  // Yes
    EXPECT_FALSE(destroyed);
    EXPECT_TRUE(window->findChild<QLabel*>("closingNotice")->isVisible());
    gate.set(true);
    ASSERT_TRUE(WaitUntil([&] { return destroyed; }));
    EXPECT_TRUE(unit->programmingComplete());
    ASSERT_EQ(prompts.asked.size(), 3u);  // warning, close question, outcome
    EXPECT_EQ(prompts.asked[2].text, u"The firmware updated successfully.");
}

// The window must be active for the key clicks to reach its shortcuts; both Alt+/ and Alt+Shift+?
// open the same About dialog through the recorded dialog runner, known by its numeric name.
TEST_F(MainWindowTest, AltSlashAndAltQuestionOpenAbout) {
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Slash, Qt::AltModifier);
    QTest::keyClick(window.get(), Qt::Key_Question, Qt::AltModifier | Qt::ShiftModifier);
    ASSERT_EQ(dialogs.opened.size(), 2u);
    for (auto& [id, title] : dialogs.opened) {
        EXPECT_EQ(id, "103");
        EXPECT_EQ(title, "About Firmware Updater");
    }
}

}  // namespace
