// The Discover dialog's decisions without widgets: a recording view, a scripted prompt and
// services that note what they were asked.
#include "app/discover_logic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/text_conversion.h"
#include "dante/runtime/sdk_error.h"
#include "discovery/dnssd/dnssd.h"
#include "messages/window_message_ids.h"

namespace {

// Stands in for the dialog's widgets and records every call the logic makes, so a test can read
// back what the dialog would show; the test sets the current selection through `selected`.
class RecordingView final : public DiscoverView {
  public:
    // Keeps only the last state per control id. Reading an id that was never set through
    // operator[] inserts false, which the EXPECT_FALSE checks on version fields rely on.
    void enableControl(int id, bool enable) override { enabled[id] = enable; }
    void setControlText(int id, std::u16string_view text) override { texts[id] = text; }
    // Fails the test unless each unit is appended at the end, with index equal to the count
    // already listed, so a gap or a reinsertion shows up.
    void appendUnit(int index, const UnitRecord& record) override {
        EXPECT_EQ(index, static_cast<int>(listed.size()));
        listed.emplace_back(record.name);
    }
    // Returns whatever select() stored; -1 stands for no selection, as in select(-1) below.
    int selectedUnit() override { return selected; }
    // Results are collected in call order, so a test can compare whole sequences such as {2, 2, 2,
    // 1}.
    void endDialog(int result) override { results.push_back(result); }
    // Pre-increments from 100, so the first query window is 101 and the second 102, the numbers
    // the expected "query window" events use.
    WindowHandle newQueryWindow() override { return ++lastQueryWindow; }

    std::map<int, bool> enabled;
    std::map<int, std::u16string> texts;
    std::vector<std::u16string> listed;
    std::vector<int> results;
    int selected = -1;
    WindowHandle lastQueryWindow = 100;
};

// Records every prompt and always answers Ok, so any path that asks before going on does go on.
class CountingPrompts final : public Prompts {
  public:
    PromptAnswer ask(const Prompt& prompt) override {
        asked.push_back(prompt);
        return PromptAnswer::Ok;
    }
    std::vector<Prompt> asked;
};

// The defaults are the build's own model and manufacturer, so a unit made with them alone passes
// the listing filter; a test passes another model or maker to make one that does not.
WindowMessage Found(const char16_t* name, std::uint64_t model = kBuildModelId,
                    std::uint64_t maker = kBuildManufacturerId) {
    auto record = std::make_unique<UnitRecord>();
    // Copies the characters without the terminating null: the length in char16_t units times 2
    // bytes, e.g. u"TKM1-B" gives 6 * 2 = 12 bytes.
    std::memcpy(record->name, name, std::char_traits<char16_t>::length(name) * 2);
    record->manufacturer = maker;
    record->model = model;
    return WindowMessage(UM_UNIT_FOUND, 0, 0, MessagePayload::Own(std::move(record)));
}

// Every service is a lambda that writes what it was asked into the fixture's fields, so tests
// compare plain strings and vectors instead of driving a real browser or transport.
class DiscoverLogicTest : public testing::Test {
  protected:
    DiscoverLogicTest() {
        DiscoverServices services;
        // Logs "start <window> '<network>'"; the network is turned into a std::string by
        // converting each char16_t to char, which keeps ASCII names such as eth0 readable.
        // Returning true reports a browse that started.
        services.startBrowser = [this](WindowHandle window, const std::u16string& network) {
            events.push_back("start " + std::to_string(window) + " '" +
                             std::string(network.begin(), network.end()) + "'");
            return true;
        };
        // When a test has set `watched`, this also samples how many units the logic still holds at
        // the moment it stops the browser.
        services.stopBrowser = [this] {
            events.push_back("stop");
            if (watched) unitsAtStop = watched->units().size();
        };
        // Only the requested name matters to these tests, so an empty transport pointer is
        // returned.
        services.makeTransport = [this](std::u16string_view name) {
            transports.emplace_back(name);
            return std::unique_ptr<Transport>();
        };
        // Logs the window each request reports to, together with its mode.
        services.postRequest = [this](std::unique_ptr<UnitRequest> request) {
            events.push_back("query window " + std::to_string(request->window) + " mode " +
                             std::to_string(request->mode));
        };
        services.chooseDevice = [this](std::u16string_view name) { chosen.emplace_back(name); };
        logic = std::make_unique<DiscoverLogic>(view, prompts, std::move(services));
        // Window 7 is why each expected event list starts with "start 7 'eth0'".
        logic->setWindow(7);
    }

    void deliver(WindowMessage message) { logic->onMessage(message); }
    // Mimics the user: the selection is stored first, so that onSelectionChanged reads the new
    // index back through selectedUnit().
    void select(int index) {
        view.selected = index;
        logic->onSelectionChanged();
    }

    RecordingView view;
    CountingPrompts prompts;
    std::vector<std::string> events;
    std::vector<std::u16string> transports;
    std::vector<std::u16string> chosen;
    std::unique_ptr<DiscoverLogic> logic;
    // Null by default, so stopBrowser reads no units except in the destruction test.
    const DiscoverLogic* watched = nullptr;
    std::size_t unitsAtStop = 0;
};

// Only the exact string u"None" is mapped to an empty network; u"none", u"" and u"eth0" are passed
// through unchanged.
TEST(DiscoverLogic, BrowsesOnTheMainWindowsNetworkAndNoneMeansNoNetwork) {
    for (const char16_t* network : {u"None", u"", u"eth0", u"none"}) {
        RecordingView view;
        CountingPrompts prompts;
        std::u16string asked = u"(not started)";
        DiscoverServices services;
        services.startBrowser = [&](WindowHandle, const std::u16string& name) {
            asked = name;
            return true;
        };
        DiscoverLogic logic(view, prompts, std::move(services));
        logic.open(network);
        // For example, u"None" is expected to arrive as u"" and u"none" as u"none".
        EXPECT_EQ(asked, std::u16string_view(network) == u"None" ? u"" : network);
    }
}

// Only units with the build's model and manufacturer are listed. A name matching one already
// listed, ignoring letter case, is dropped.
TEST_F(DiscoverLogicTest, ListsTheModelsUnitsOnceEachInTheOrderFound) {
    logic->open(u"eth0");
    deliver(Found(u"TKM1-B"));
    deliver(Found(u"Other-Model", 9));
    deliver(Found(u"Other-Maker", kBuildModelId, 0x4163'6D65'0000'0000ull));
    deliver(Found(u"tkm1-b"));  // the same name in other letters: the first stays
    deliver(Found(u"TKM1-A"));
    deliver(WindowMessage(UM_UNIT_FOUND));  // no record at all
    EXPECT_EQ(view.listed, (std::vector<std::u16string>{u"TKM1-B", u"TKM1-A"}));
    // Five messages carried a record, counting the other model, the other maker and the duplicate,
    // and all five count as reports; the message without a record does not. Only the two listed
    // units are kept.
    EXPECT_EQ(logic->reports(), 5u);
    EXPECT_EQ(logic->units().size(), 2u);
}

TEST_F(DiscoverLogicTest, SelectionStopsTheBrowserOnceAndQueuesAQueryEachTime) {
    logic->open(u"eth0");
    deliver(Found(u"TKM1-A"));
    deliver(Found(u"TKM1-B"));
    // The first selection stops the browser, enables OK and the four version fields, and shows
    // "Searching..." in them while the query runs.
    select(0);
    EXPECT_TRUE(view.enabled[dctl::kOk]);
    for (int id : {1045, 1047, 1049, 1051}) EXPECT_TRUE(view.enabled[id]) << id;
    EXPECT_EQ(view.texts[1045], u"Searching...");
    EXPECT_EQ(view.texts[1051], u"Searching...");
    // A second selection does not stop the browser again, but it still makes a new transport and
    // posts a query to a fresh window, 102.
    select(1);
    // Each query reports to a window of its own.
    EXPECT_EQ(events, (std::vector<std::string>{"start 7 'eth0'", "stop", "query window 101 mode 0",
                                                "query window 102 mode 0"}));
    EXPECT_EQ(transports, (std::vector<std::u16string>{u"TKM1-A", u"TKM1-B"}));
    // Nothing selected any more: the version fields go blank and grey.
    select(-1);
    for (int id : {1045, 1047, 1049, 1051}) EXPECT_FALSE(view.enabled[id]) << id;
    EXPECT_EQ(view.texts[1045], u"");
    EXPECT_EQ(view.texts[1051], u"");
    // close() adds no second "stop", since the selection already stopped the browser.
    logic->close();
    EXPECT_EQ(events.size(), 4u);  // the browser was stopped already
}

TEST_F(DiscoverLogicTest, VersionReportsFillTheFields) {
    // The bootloader version comes from the low 16 bits of w as high byte "." low byte: 0x0102
    // gives "1.2", and 0xFFFF0A0B gives "10.11" because its top half is ignored. The application
    // version comes from l as high 16 bits "." low 16 bits: 0x00030004 gives "3.4" and 0xFFFF0001
    // gives "65535.1". An l of 0 or -1 reads "Not found".
    const struct {
        std::uint32_t id;
        std::uintptr_t w;
        std::intptr_t l;
        int control;
        const char16_t* text;
    } cases[] = {
        {UM_BOOTLOADER_VERSION, 0x0102, 0, 1045, u"1.2"},
        {UM_BOOTLOADER_VERSION, 0xFFFF0A0B, 0, 1045, u"10.11"},
        {UM_NO_BOOTLOADER, 0, 0, 1045, u"Not found"},
        {UM_APPLICATION_VERSION, 0, 0x00030004, 1051, u"3.4"},
        {UM_APPLICATION_VERSION, 0, 0, 1051, u"Not found"},
        {UM_APPLICATION_VERSION, 0, -1, 1051, u"Not found"},
        {UM_APPLICATION_VERSION, 0, static_cast<std::intptr_t>(0xFFFF0001u), 1051, u"65535.1"},
    };
    // Texts are cleared before each case, so only the text from the message just delivered is
    // checked.
    for (const auto& c : cases) {
        view.texts.clear();
        deliver(WindowMessage(c.id, c.w, c.l));
        EXPECT_EQ(view.texts[c.control], c.text) << c.id << " " << c.w << " " << c.l;
    }
    view.texts.clear();
    // Neither a finished query nor an update-enable message changes a text or an enabled state in
    // this dialog.
    deliver(WindowMessage(UM_QUERY_DONE));
    deliver(WindowMessage(UM_ENABLE_UPDATE, 1));
    EXPECT_TRUE(view.texts.empty());
    EXPECT_TRUE(view.enabled.empty());
}

TEST_F(DiscoverLogicTest, OkRemindsThenHandsTheNameOverAndCancelDoesNot) {
    logic->open(u"eth0");
    // Accepting with nothing selected ends the dialog with 2, the same result as Cancel, and shows
    // no reminder.
    logic->onAccept();  // nothing selected: as Cancel
    EXPECT_EQ(view.results, std::vector<int>{2});
    EXPECT_TRUE(prompts.asked.empty());
    logic->onCancel();
    EXPECT_EQ(view.results, (std::vector<int>{2, 2}));
    deliver(Found(u"TKM1-A"));
    select(0);
    // Cancelling with a unit selected still hands no device name on.
    logic->onCancel();
    EXPECT_TRUE(chosen.empty());
    // Accepting with a selection shows the reminder once, hands the name to chooseDevice and ends
    // with 1.
    logic->onAccept();
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text,
              u"Please remember to place the selected unit into bootload mode.");
    EXPECT_EQ(prompts.asked[0].caption, u"Bootload Mode");
    EXPECT_EQ(prompts.asked[0].icon, PromptIcon::Information);
    EXPECT_EQ(chosen, std::vector<std::u16string>{u"TKM1-A"});
    EXPECT_EQ(view.results, (std::vector<int>{2, 2, 2, 1}));
}

// Wraps the browse end as the message's payload.
WindowMessage Ended(UnitBrowseEnd end) {
    return WindowMessage(UM_BROWSE_ENDED, 0, 0, MessagePayload::Of(end));
}

TEST_F(DiscoverLogicTest, TheSearchLineFollowsTheBrowseToItsEnd) {
    // A reference into the std::map stays valid while other keys are inserted, so `line` always
    // shows the current search status.
    const std::u16string& line = view.texts[dctl::kSearchStatus];
    logic->open(u"eth0");
    EXPECT_TRUE(logic->searching());
    EXPECT_EQ(line, u"Searching for units...");
    // The count only covers listed units, so a unit of another model leaves the line unchanged.
    deliver(Found(u"Other-Model", 9));  // reported, not listed: not counted
    EXPECT_EQ(line, u"Searching for units...");
    deliver(Found(u"TKM1-A"));
    EXPECT_EQ(line, u"Searching... 1 unit found");
    deliver(Found(u"TKM1-B"));
    EXPECT_EQ(line, u"Searching... 2 units found");
    UnitBrowseEnd end;
    // With the lock obtained and the network found, a finished browse reports only the count.
    end.outcome.lockObtained = true;
    end.outcome.networkFound = true;
    deliver(Ended(end));
    EXPECT_FALSE(logic->searching());
    EXPECT_EQ(line, u"2 units found.");
}

TEST_F(DiscoverLogicTest, TheFirstSelectionEndsTheSearchLineToo) {
    const std::u16string& line = view.texts[dctl::kSearchStatus];
    logic->open(u"eth0");
    deliver(Found(u"TKM1-A"));
    select(0);
    // Selecting stops the browser, so the search ends at once and the line says it was stopped.
    EXPECT_FALSE(logic->searching());
    EXPECT_EQ(line, u"Search stopped: 1 unit found.");
    // The stopped browser's own end report comes after and changes nothing.
    UnitBrowseEnd end;
    // The end report that the stopped browser sends later does not overwrite the "stopped" line.
    end.outcome.lockObtained = true;
    deliver(Ended(end));
    EXPECT_EQ(line, u"Search stopped: 1 unit found.");
}

TEST(DiscoverLogic, ABrowserThatCannotStartSaysSoAtOnce) {
    RecordingView view;
    CountingPrompts prompts;
    DiscoverServices services;
    // A browser that fails to start leaves the logic not searching and puts the failure on the
    // line at once, without waiting for an end report.
    services.startBrowser = [](WindowHandle, const std::u16string&) { return false; };
    DiscoverLogic logic(view, prompts, std::move(services));
    logic.open(u"eth0");
    EXPECT_FALSE(logic.searching());
    EXPECT_TRUE(view.texts[dctl::kSearchStatus].starts_with(u"No units found: the search failed"))
        << ToUtf8(view.texts[dctl::kSearchStatus]);
}

TEST(DiscoverStatusText, SaysWhyNothingCouldBeFound) {
    // Builds an outcome from the four flags that decide the text.
    auto outcome = [](bool lock, bool refused, bool networkFound, int dnssd) {
        UnitBrowseOutcome o;
        o.lockObtained = lock;
        o.refused = refused;
        o.networkFound = networkFound;
        o.dnssdError = dnssd;
        return o;
    };
    // A non-zero status marks a failed search; INVALIDSTATE is used as the failing code.
    const int failed = static_cast<int>(SdkError::INVALIDSTATE);
    // Cases in order: no lock means another operation is busy. A refused browse with no network
    // found blames the interface name, or the missing choice when the name is empty, and says no
    // Domain Manager is in use. A DNS-SD ServiceNotRunning error names avahi-daemon. Any other
    // failed status shows the SDK error name. No network without refusal means only the manager's
    // domain was searched. A found network names it. Control characters are escaped as \x0A and
    // \x1B.
    const struct {
        UnitBrowseOutcome outcome;
        int status;
        std::u16string network;
        std::u16string text;
    } cases[] = {
        {outcome(false, false, false, 0), 0, u"eth0",
         u"No units found: another operation kept the Dante side busy; try again when it has "
         u"ended."},
        {outcome(true, true, false, 0), 0, u"eth9",
         u"No units found: this computer has no network interface named \u201Ceth9\u201D, and "
         u"no Dante Domain Manager is in use."},
        {outcome(true, true, false, 0), 0, u"",
         u"No units found: no network is chosen and no Dante Domain Manager is in use; choose "
         u"the network in the main window or log in to a Domain Manager."},
        {outcome(true, false, true, kDNSServiceErr_ServiceNotRunning), failed, u"eth0",
         u"No units found: the system's DNS-SD service is not running (start avahi-daemon)."},
        {outcome(true, false, true, 0), failed, u"eth0",
         u"No units found: the search failed (" +
             std::u16string(SdkErrorName(SdkError::INVALIDSTATE),
                            SdkErrorName(SdkError::INVALIDSTATE) +
                                std::strlen(SdkErrorName(SdkError::INVALIDSTATE))) +
             u")."},
        {outcome(true, false, false, 0), 0, u"eth9",
         u"No units found: this computer has no network interface named \u201Ceth9\u201D; only "
         u"the Domain Manager's domain was searched."},
        {outcome(true, false, false, 0), 0, u"", u"No units found in the Domain Manager's domain."},
        {outcome(true, false, true, 0), 0, u"eth0", u"No units found on eth0."},
        // A name from the manager with a control character in it is shown escaped.
        {outcome(true, true, false, 0), 0, u"et\nh\x1b",
         u"No units found: this computer has no network interface named \u201Cet\\x0Ah\\x1B"
         u"\u201D, and no Dante Domain Manager is in use."},
    };
    for (const auto& c : cases) {
        UnitBrowseEnd end;
        end.outcome = c.outcome;
        end.status = c.status;
        // The other three arguments are fixed at false, 0 and false, so only the outcome, the
        // status and the network vary between cases.
        EXPECT_EQ(DiscoverStatusText(false, 0, end, c.network, false), c.text)
            << ToUtf8(c.network) << " " << c.status;
    }
}

TEST_F(DiscoverLogicTest, TheBrowserIsStoppedBeforeTheRecordsGo) {
    logic->open(u"eth0");
    deliver(Found(u"TKM1-A"));
    // Set only now, so the stop that destruction triggers samples the units.
    watched = logic.get();
    logic.reset();
    EXPECT_EQ(events, (std::vector<std::string>{"start 7 'eth0'", "stop"}));
    // One unit was still held when stopBrowser ran, which shows the browser stops before the unit
    // records are destroyed.
    EXPECT_EQ(unitsAtStop, 1u);
}

}  // namespace
