// The toolkit-free decisions of the main window and the information dialogs.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/control_ids.h"
#include "app/enabling.h"
#include "app/fill_field.h"
#include "app/help_pages.h"
#include "app/version_rows.h"
#include "fronts/result_texts.h"
#include "messages/string_table.h"

namespace {

// --- FillField -------------------------------------------------------------------------------

struct FillCase {
    // The control's current text, used as the template.
    std::u16string current;
    // May be null or the marker "-not-present-"; either one hides the field.
    const char16_t* value;
    // nullopt means the field is hidden, not emptied.
    std::optional<std::u16string> expected;
};

class FillFieldText_ : public testing::TestWithParam<FillCase> {};

TEST_P(FillFieldText_, FillsTemplatesAndHides) {
    EXPECT_EQ(FillFieldText(GetParam().current, GetParam().value), GetParam().expected);
}

// %s is replaced by the value and %% becomes a single %. Other conversions such as %d and %n stay
// as literal text. An empty template yields the value itself. Only the exact marker hides:
// "-not-present-x" is shown as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, FillFieldText_,
    testing::Values(FillCase{u"%s Firmware Updater", u"TKM-1", u"TKM-1 Firmware Updater"},
                    FillCase{u"Product Name:\t\t%s", u"TKM-1", u"Product Name:\t\tTKM-1"},
                    FillCase{u"", u"V1.2", u"V1.2"},  // empty text takes the value as it comes
                    FillCase{u"%s", u"", u""},        // present but empty
                    FillCase{u"%s", u"-not-present-", std::nullopt},
                    FillCase{u"%s", nullptr, std::nullopt}, FillCase{u"100%% %s", u"x", u"100% x"},
                    // A template can never read a second argument: other conversions stay as text.
                    FillCase{u"%d %s %n", u"v", u"%d v %n"},
                    FillCase{u"%s", u"-not-present-x", u"-not-present-x"}));

// Both ends are capped: a 400-character value yields 255 characters, and so does a 300-character
// template followed by %s.
TEST(FillFieldTextLimits, TemplateAndResultHoldAtMost255Characters) {
    std::u16string longValue(400, u'v');
    EXPECT_EQ(FillFieldText(u"%s", longValue.c_str())->size(), 255u);
    std::u16string longTemplate(300, u't');
    EXPECT_EQ(FillFieldText(longTemplate + u"%s", u"v")->size(), 255u);
}

// --- Texts -----------------------------------------------------------------------------------

TEST(ResultTexts, ApplicationVersionAndProgressLine) {
    // The high 16 bits are the major number and the low 16 bits the minor, so 0x000A0000 gives
    // "10.0"; both 0 and 0xFFFFFFFF mean no application.
    EXPECT_EQ(ApplicationVersionText(0x00010002), u"1.2");
    EXPECT_EQ(ApplicationVersionText(0x000A0000), u"10.0");
    EXPECT_EQ(ApplicationVersionText(0), u"Not found");
    EXPECT_EQ(ApplicationVersionText(0xFFFFFFFF), u"Not found");
    EXPECT_EQ(ProgressText(u"Idle"), u"Progress: Idle");
    // The line including its "Progress: " prefix is capped at 127 characters.
    EXPECT_EQ(ProgressText(std::u16string(300, u'x')).size(), 127u);
    EXPECT_EQ(UiText(ids::kCloseQuestion), u"Close the application ?");
    // An unknown string id yields an empty text, not an error.
    EXPECT_EQ(UiText(9999), u"");
}

// --- Help pages ------------------------------------------------------------------------------

class HelpPagesTest : public testing::Test {
  protected:
    PropertiesContainer container;
};

// Pages are counted from .1 and the count stops at the first missing number (Topic.3) or the first
// empty page (Empty.2); pages after the stop are never reached.
TEST_F(HelpPagesTest, StopsAtTheFirstGapOrEmptyPage) {
    container.Add(u"help.Topic.1", u"one");
    container.Add(u"help.Topic.2", u"two");
    container.Add(u"help.Topic.4", u"four");
    container.Add(u"help.Empty.1", u"one");
    container.Add(u"help.Empty.2", u"");
    container.Add(u"help.Empty.3", u"three");
    EXPECT_EQ(HelpPages(container, u"help.Topic").count(), 2u);
    EXPECT_EQ(HelpPages(container, u"help.Empty").count(), 1u);
}

TEST_F(HelpPagesTest, NavigatesWithTitlesAndButtons) {
    container.Add(u"a.b.Guide.1", u"one");
    container.Add(u"a.b.Guide.2", u"two");
    HelpPages pages(container, u"a.b.Guide");
    // The title takes the prefix's last dotted segment, "Guide", plus the one-based step number.
    EXPECT_EQ(pages.title(), u"Guide: Step 1");
    EXPECT_FALSE(pages.showPrevious());
    EXPECT_EQ(pages.nextLabel(), u"Next >>");
    EXPECT_FALSE(pages.previous());
    EXPECT_TRUE(pages.next());
    EXPECT_EQ(pages.text(), u"two");
    EXPECT_EQ(pages.title(), u"Guide: Step 2");
    EXPECT_TRUE(pages.showPrevious());
    EXPECT_EQ(pages.nextLabel(), u"Finish");
    // On the last page the button reads Finish, and next() returns false so the dialog can end.
    EXPECT_FALSE(pages.next());  // Finish ends the dialog
    EXPECT_TRUE(pages.previous());
    EXPECT_EQ(pages.current(), 1u);
}

TEST_F(HelpPagesTest, WithoutPageOneSaysSoAndOffersFinish) {
    // Without a .1 page the count is 0, a fixed text is shown under the last segment as title, and
    // only Finish is offered.
    HelpPages pages(container, u"help-message.Nothing");
    EXPECT_EQ(pages.count(), 0u);
    EXPECT_EQ(pages.title(), u"Nothing");
    EXPECT_EQ(pages.text(), u"There are no help pages for this topic.");
    EXPECT_EQ(pages.nextLabel(), u"Finish");
    EXPECT_FALSE(pages.showPrevious());
    EXPECT_FALSE(pages.next());
    EXPECT_FALSE(pages.previous());
}

// --- Version rows ----------------------------------------------------------------------------

class VersionRowsTest : public testing::Test {
  protected:
    PropertiesContainer unit;
    std::set<std::string> notes;
    // The lookup tells VersionRows whether a notes name exists by checking the `notes` set.
    std::vector<VersionRow> rows() {
        return VersionRows(
            unit, [this](std::string_view name) { return notes.count(std::string(name)) != 0; });
    }
};

// Slots are filled in order: the first shown row uses label 1031 and value 1033, the second 1034
// and 1046, whatever properties they show.
TEST_F(VersionRowsTest, RowsTakeTheNextFreePosition) {
    unit.Add(u"core-fw-version", u"V3");
    unit.Add(u"server-ui-version", u"");  // present and empty: still a row
    // Only the core firmware row has its notes name present, so the server UI row's notes stay
    // empty.
    notes.insert("CORE_FW_NOTES");
    auto shown = rows();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].labelControl, 1031);
    EXPECT_EQ(shown[0].valueControl, 1033);
    EXPECT_EQ(shown[0].label, u"Core Firmware Version:");
    EXPECT_EQ(shown[0].value, u"V3");
    EXPECT_EQ(shown[0].notes, "CORE_FW_NOTES");
    EXPECT_EQ(shown[1].labelControl, 1034);
    EXPECT_EQ(shown[1].valueControl, 1046);
    EXPECT_EQ(shown[1].label, u"Server UI Version:");
    EXPECT_EQ(shown[1].value, u"");
    EXPECT_EQ(shown[1].notes, "");
}

// "-not-present-" drops the build row, so the hardware row moves up into the first slot, 1031.
TEST_F(VersionRowsTest, NotPresentValueHidesTheWholeRow) {
    unit.Add(u"build-version", u"-not-present-");
    unit.Add(u"core-hw-version", u"V1");
    auto shown = rows();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].label, u"Core Hardware Version:");
    EXPECT_EQ(shown[0].labelControl, 1031);
}

// --- Enabling groups -------------------------------------------------------------------------

class RecordingSurface : public ControlSurface {
  public:
    // Records the last state per id. itemCount reports entries only for the domain list, and 0 for
    // every other control.
    void enableControl(int id, bool enable) override { controls[id] = enable; }
    void enableMenuItem(int id, bool enable) override { menus[id] = enable; }
    int itemCount(int id) override { return id == ctl::kDomain ? domainEntries : 0; }
    std::map<int, bool> controls, menus;
    int domainEntries = 1;
};

// The name becomes the instantiated test's suffix; the sets are exactly the controls and menu
// items the group may touch.
struct GroupCase {
    const char* name;
    void (*group)(ControlSurface&, bool);
    std::set<int> controls;
    std::set<int> menus;
};

class EnablingGroups : public testing::TestWithParam<GroupCase> {};

// Each group runs on a fresh surface, once to enable and once to disable, with three domain
// entries so the domain list may be enabled. It must touch exactly its listed ids and set each one
// to the requested state.
TEST_P(EnablingGroups, SwitchExactlyTheirControls) {
    for (bool enable : {true, false}) {
        RecordingSurface surface;
        surface.domainEntries = 3;
        GetParam().group(surface, enable);
        std::set<int> controls, menus;
        for (auto& [id, on] : surface.controls) {
            controls.insert(id);
            EXPECT_EQ(on, enable) << id;
        }
        for (auto& [id, on] : surface.menus) {
            menus.insert(id);
            EXPECT_EQ(on, enable) << id;
        }
        EXPECT_EQ(controls, GetParam().controls);
        EXPECT_EQ(menus, GetParam().menus);
    }
}

// General covers Discover's control, all of Connection, Options and Device, and some more, plus
// three menu items. Update alone switches menu item 32771 as well.
INSTANTIATE_TEST_SUITE_P(
    Table, EnablingGroups,
    testing::Values(GroupCase{"Discover", EnableDiscover, {1001}, {}},
                    GroupCase{"EnterBootload", EnableEnterBootload, {1043}, {}},
                    GroupCase{"ExitBootload", EnableExitBootload, {1039}, {}},
                    GroupCase{"Update", EnableUpdate, {1004}, {32771}},
                    GroupCase{"Connection", EnableConnection, {1056, 1061, 1060, 1076, 1077}, {}},
                    GroupCase{"Device", EnableDevice, {1050, 1000}, {}},
                    GroupCase{"Options", EnableOptions, {1079, 1080}, {}},
                    GroupCase{"General",
                              EnableGeneral,
                              {1001, 1056, 1061, 1060, 1076, 1077, 1079, 1080, 1050, 1000, 1049,
                               1051, 1023},
                              {32772, 32773, 104}}),
    [](const testing::TestParamInfo<GroupCase>& row) { return row.param.name; });

// With only the "<unmanaged>" entry there is nothing to choose, so enabling leaves the domain list
// disabled while the network list is enabled; a second entry lets it enable.
TEST(EnablingGroupsDomain, DomainListNeedsAChoiceToBeEnabled) {
    RecordingSurface surface;
    surface.domainEntries = 1;  // "<unmanaged>" alone
    EnableConnection(surface, true);
    EXPECT_FALSE(surface.controls[ctl::kDomain]);
    EXPECT_TRUE(surface.controls[ctl::kNetwork]);
    surface.domainEntries = 2;
    EnableConnection(surface, true);
    EXPECT_TRUE(surface.controls[ctl::kDomain]);
}

}  // namespace
