// The parts of reflasher-cli without the network: options, reading the worker reports,
// JSON lines, progress drawing and the confirmation.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/confirm_update.h"
#include "cli/exit_codes.h"
#include "cli/json_events.h"
#include "cli/progress_view.h"
#include "cli/report_tally.h"
#include "messages/window_message.h"
#include "messages/window_message_ids.h"
#include "package/build_package.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Options

TEST(CliOptions, ReadsEveryOptionOfUpdate) {
    UnitCommandOptions o;
    std::string error;
    ASSERT_TRUE(ParseUnitCommand(
        UnitCommand::Update,
        {"--device", "A", "--factory-defaults", "--device", "B", "--no-firmware", "--parallel", "4",
         "--conmon-port", "18900", "--json", "--yes", "--verbose"},
        &o, &error))
        << error;
    EXPECT_EQ(o.devices, (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(o.factoryDefaults && o.noFirmware && o.json && o.yes && o.verbose);
    EXPECT_EQ(o.parallel, 4u);
    EXPECT_EQ(o.conmonPort, 18900);

    ASSERT_TRUE(ParseUnitCommand(UnitCommand::Query, {"--device", "A"}, &o, &error));
    EXPECT_EQ(o.conmonPort, kDefaultConMonPort);
    EXPECT_EQ(o.parallel, 1u);
    EXPECT_FALSE(o.json || o.yes || o.factoryDefaults);
}

// The name field holds 31 bytes: a longer name could only be cut short and miss its unit, so
// it is refused before anything goes out. The limit counts bytes, not characters.
TEST(CliOptions, DeviceNamesFitTheNameField) {
    struct NameCase {
        std::string name;
        bool accepted;
    };
    const NameCase cases[] = {
        {std::string(31, 'x'), true},
        {std::string(32, 'x'), false},
        {std::string(255, 'x'), false},
        {"Stage-\u00e9" + std::string(23, 'x'), true},   // 31 bytes, 30 characters
        {"Stage-\u00e9" + std::string(24, 'x'), false},  // 32 bytes, 31 characters
    };
    for (const NameCase& c : cases) {
        UnitCommandOptions o;
        std::string error;
        EXPECT_EQ(ParseUnitCommand(UnitCommand::Query, {"--device", c.name}, &o, &error),
                  c.accepted)
            << c.name.size() << " bytes";
        if (!c.accepted) {
            EXPECT_NE(error.find("1 to 31 bytes"), std::string::npos) << error;
        }
    }
}

// A fleet's child must do for its unit exactly what the parent was asked to do.
TEST(CliOptions, ChildArgumentsCarryTheRunForOneUnit) {
    UnitCommandOptions parent;
    std::string error;
    ASSERT_TRUE(
        ParseUnitCommand(UnitCommand::Update,
                         {"--device", "A", "--device", "B", "--factory-defaults", "--parallel", "2",
                          "--conmon-port", "1234", "--verbose", "--yes", "--restart-wait", "7"},
                         &parent, &error));
    const std::vector<std::string> args = ChildArguments(parent, "B");
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args[0], "update");
    UnitCommandOptions child;
    ASSERT_TRUE(ParseUnitCommand(UnitCommand::Update,
                                 std::vector<std::string>(args.begin() + 1, args.end()), &child,
                                 &error))
        << error;
    EXPECT_EQ(child.devices, std::vector<std::string>{"B"});
    EXPECT_TRUE(child.json && child.yes && child.factoryDefaults && child.verbose);
    EXPECT_FALSE(child.noFirmware);
    EXPECT_EQ(child.conmonPort, 1234);
    EXPECT_EQ(child.restartWaitSeconds, 7u);
}

// ---------------------------------------------------------------------------------------------
// Reading the worker reports

struct Report {
    std::uint32_t id;
    std::uintptr_t w = 0;
    std::intptr_t l = 0;
    const char16_t* text = nullptr;
};

struct TallyCase {
    const char* name;
    UnitCommand command;
    std::vector<Report> reports;
    int exitCode;
    std::int32_t recordsSent;
    const char* mode;  // of the last query; "" when none finished
};

class TallyTest : public testing::TestWithParam<TallyCase> {
  protected:
    static void SetUpTestSuite() { LoadBuildPackage(); }
};

TEST_P(TallyTest, ReadsTheOutcome) {
    const TallyCase& c = GetParam();
    ReportTally tally(c.command);
    for (const Report& r : c.reports) {
        WindowMessage message(r.id, r.w, r.l);
        if (r.text) message.payload = MessagePayload::Of(std::u16string(r.text));
        tally.take(message);
    }
    EXPECT_EQ(tally.exitCode(), c.exitCode);
    EXPECT_EQ(tally.recordsSent(), c.recordsSent);
    EXPECT_EQ(tally.queried() ? ModeName(tally.status()) : "", std::string(c.mode));
}

const Report kNoUnit[] = {{UM_ENABLE_ENTER_BOOTLOAD}, {UM_ENABLE_EXIT_BOOTLOAD},
                          {UM_NO_BOOTLOADER},         {UM_APPLICATION_VERSION, 0, -1},
                          {UM_ENABLE_ENTER_BOOTLOAD}, {UM_ENABLE_EXIT_BOOTLOAD},
                          {UM_ENABLE_UPDATE},         {UM_QUERY_DONE}};
std::vector<Report> NoUnit() {
    return {std::begin(kNoUnit), std::end(kNoUnit)};
}
std::vector<Report> InBootloader() {
    return {{UM_ENABLE_ENTER_BOOTLOAD},      {UM_ENABLE_EXIT_BOOTLOAD},
            {UM_BOOTLOADER_VERSION, 0x0100}, {UM_ENABLE_ENTER_BOOTLOAD},
            {UM_ENABLE_EXIT_BOOTLOAD, 1},    {UM_APPLICATION_VERSION, 0, 0x00020003},
            {UM_ENABLE_UPDATE, 1},           {UM_QUERY_DONE}};
}
// A unit in its application asked to enter bootload mode; `answered` is its EnterBootload result.
std::vector<Report> EnterRound(bool answered) {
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
std::vector<Report> Join(std::vector<std::vector<Report>> parts) {
    std::vector<Report> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    Reports, TallyTest,
    testing::Values(
        TallyCase{"UpdateSucceeds",
                  UnitCommand::Update,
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
                  ""},
        TallyCase{"UpdateStopsPartWay",
                  UnitCommand::Update,
                  {{UM_PROGRESS_TEXT, 0, 0, u"Progress: Application"},
                   {UM_PROGRESS_RANGE, 0, 6249},
                   {UM_PROGRESS_POSITION, 8},
                   {UM_UPDATE_FAILED}},
                  kExitUpdateFailed,
                  8,
                  ""},
        TallyCase{
            "UpdateWithoutAnswer", UnitCommand::Update, {{UM_NO_RESPONSE}}, kExitNoResponse, 0, ""},
        TallyCase{"UpdateOfAnotherModel",
                  UnitCommand::Update,
                  {{UM_WRONG_RESPONSE}},
                  kExitWrongResponse,
                  0,
                  ""},
        // The worker ended without a word: nobody can say the unit is whole.
        TallyCase{"UpdateWithoutOutcome", UnitCommand::Update, {}, kExitUpdateFailed, 0, ""},
        TallyCase{"ExitDone",
                  UnitCommand::ExitBootload,
                  {{UM_EXIT_BOOTLOAD_RESULT, 1}},
                  kExitSuccess,
                  0,
                  ""},
        // The first report says more than the failed result that follows it.
        TallyCase{"ExitWithoutAnswer",
                  UnitCommand::ExitBootload,
                  {{UM_NO_RESPONSE}, {UM_EXIT_BOOTLOAD_RESULT, 0}},
                  kExitNoResponse,
                  0,
                  ""},
        TallyCase{"ExitOfAnotherModel",
                  UnitCommand::ExitBootload,
                  {{UM_WRONG_RESPONSE}, {UM_EXIT_BOOTLOAD_RESULT, 0}},
                  kExitWrongResponse,
                  0,
                  ""},
        TallyCase{"QueryFindsNobody", UnitCommand::Query, NoUnit(), kExitNoResponse, 0,
                  "not found"},
        TallyCase{"QueryFindsTheBootloader", UnitCommand::Query, InBootloader(), kExitSuccess, 0,
                  "bootloader"},
        TallyCase{"QueryFindsTheApplication",
                  UnitCommand::Query,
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
                  "application"},
        TallyCase{"EnterThenBootloader", UnitCommand::EnterBootload,
                  Join({EnterRound(true), InBootloader()}), kExitSuccess, 0, "bootloader"},
        TallyCase{
            "EnterRefusedEveryRound", UnitCommand::EnterBootload,
            Join({EnterRound(false), EnterRound(false), EnterRound(false), EnterRound(false)}),
            kExitBootloadFailed, 0, "application"},
        // It answered, restarted, and never came back.
        TallyCase{"EnterAndGone", UnitCommand::EnterBootload, Join({EnterRound(true), NoUnit()}),
                  kExitBootloadFailed, 0, "not found"},
        TallyCase{"EnterFindsNobody", UnitCommand::EnterBootload, NoUnit(), kExitNoResponse, 0,
                  "not found"}),
    [](const testing::TestParamInfo<TallyCase>& info) { return std::string(info.param.name); });

TEST_F(TallyTest, ResultTextsAreTheDesktops) {
    ReportTally update(UnitCommand::Update);
    update.take(WindowMessage(UM_UPDATE_SUCCEEDED));
    EXPECT_EQ(update.resultText(), u"The firmware updated successfully.");
    ReportTally silent(UnitCommand::Update);
    silent.take(WindowMessage(UM_NO_RESPONSE));
    EXPECT_EQ(silent.resultText(), UpdaterProperties.GetText(u"error-message.NoResponse"));
    ReportTally exit(UnitCommand::ExitBootload);
    exit.take(WindowMessage(UM_EXIT_BOOTLOAD_RESULT, 1));
    EXPECT_EQ(exit.resultText(), u"Bootload mode exited.");
}

// ---------------------------------------------------------------------------------------------
// JSON lines

TEST(JsonEvents, LinesHaveTheDocumentedShapeAndReadBack) {
    EXPECT_EQ(EncodeProgress("A", ProgressState{"Application", 8, 6249}),
              "{\"event\":\"progress\",\"device\":\"A\",\"step\":\"Application\",\"done\":8,"
              "\"total\":6249}");
    DeviceResult result;
    result.device = "Stage \"left\"";
    result.exitCode = kExitUpdateFailed;
    result.message = "The firmware update could not complete.";
    result.recordsSent = 80;
    result.seconds = 4.25;
    result.haveUnit = true;
    result.mode = "bootloader";
    result.bootloaderVersion = "1.0";
    result.applicationVersion = "Not found";
    const std::string line = EncodeResult(result);
    EXPECT_EQ(line,
              "{\"event\":\"result\",\"device\":\"Stage "
              "\\\"left\\\"\",\"outcome\":\"update-failed\",\"exit_code\":5,"
              "\"message\":\"The firmware update could not "
              "complete.\",\"records_sent\":80,\"seconds\":4.25,"
              "\"unit\":{\"mode\":\"bootloader\",\"bootloader_version\":\"1.0\",\"application_"
              "version\":\"Not found\"}}");
    const DecodedEvent back = DecodeEvent(line);
    ASSERT_EQ(back.kind, EventKind::Result);
    EXPECT_EQ(back.result.device, result.device);
    EXPECT_EQ(back.result.exitCode, 5);
    EXPECT_EQ(back.result.recordsSent, 80);
    EXPECT_DOUBLE_EQ(back.result.seconds, 4.25);
    EXPECT_EQ(back.result.bootloaderVersion, "1.0");

    result.haveUnit = false;
    const DecodedEvent noUnit = DecodeEvent(EncodeResult(result));
    ASSERT_EQ(noUnit.kind, EventKind::Result);
    EXPECT_FALSE(noUnit.result.haveUnit);
    EXPECT_EQ(DecodeEvent(EncodeSummary(5, 2)).kind, EventKind::Other);
}

class MalformedLine : public testing::TestWithParam<const char*> {};

TEST_P(MalformedLine, IsInvalid) {
    EXPECT_EQ(DecodeEvent(GetParam()).kind, EventKind::Invalid);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MalformedLine,
    testing::Values(
        "", "not json", "[1,2]", "{\"device\":\"A\"}", "{\"event\":7}",
        "{\"event\":\"progress\",\"device\":\"A\",\"step\":\"x\",\"done\":1}",
        "{\"event\":\"progress\",\"device\":\"A\",\"step\":\"x\",\"done\":\"1\",\"total\":2}",
        "{\"event\":\"progress\",\"device\":\"A\",\"step\":\"x\",\"done\":1,\"total\":4294967296}",
        "{\"event\":\"progress\",\"event\":\"result\",\"device\":\"A\"}",
        "{\"event\":\"result\",\"device\":\"A\",\"exit_code\":300,\"message\":\"\",\"records_"
        "sent\":0,\"seconds\":1}",
        "{\"event\":\"result\",\"device\":\"A\",\"exit_code\":0,\"message\":\"\",\"records_sent\":"
        "0,\"seconds\":\"1\"}",
        "{\"event\":\"result\",\"device\":\"A\",\"exit_code\":0,\"message\":\"\",\"records_sent\":"
        "0,\"seconds\":1,\"unit\":{\"mode\":3}}",
        "{\"event\":\"result\",\"device\":\"A\",\"exit_code\":0,\"message\":\"\",\"records_sent\":"
        "0,\"seconds\":1,\"unit\":[]}",
        "{\"event\":\"progress\",\"device\":\"A\",\"step\":\"x\",\"done\":1,\"total\":2} "
        "trailing"));

// ---------------------------------------------------------------------------------------------
// Progress

class ProgressViewTest : public testing::Test {
  protected:
    double now = 100.0;
    std::ostringstream out;
    ProgressView::Seconds clock = [this] { return now; };
};

TEST_F(ProgressViewTest, TerminalLineShowsBarRecordsPercentRateAndTimeLeft) {
    ProgressView view(out, true, clock);
    view.update("A", ProgressState{"Application", 0, 6249});
    now += 2.0;
    view.update("A", ProgressState{"Application", 1600, 6249});
    const std::string text = out.str();
    const std::string last = text.substr(text.rfind('\r') + 1);
    // 1600 records in 2 s: 800 a second, 4649 left: about 6 s.
    EXPECT_EQ(last,
              "A  Application  [#####---------------]  1600/6249 records  25%  800 rec/s  ETA "
              "0:06\x1b[K");
}

// A line that wrapped would throw the redrawing off by a row: lines stop short of the last
// column, and never inside a UTF-8 character.
TEST_F(ProgressViewTest, TerminalLinesStayNarrowerThanTheTerminal) {
    ProgressView view(out, true, clock, 20);
    view.update("B\xc3\xbchne-links", ProgressState{"Application", 0, 6249});  // "Bühne-links"
    const std::string text = out.str();
    EXPECT_EQ(text, "\rB\xc3\xbchne-links  Applic\x1b[K");
    out.str("");
    ProgressView cut(out, true, clock, 4);
    cut.update("AB\xc3\xbc", ProgressState{"Application", 0, 0});
    EXPECT_EQ(out.str(), "\rAB\xc3\xbc\x1b[K");
}

TEST_F(ProgressViewTest, TerminalRedrawsAtMostTenTimesASecond) {
    ProgressView view(out, true, clock);
    view.update("A", ProgressState{"Application", 0, 6249});
    const std::size_t before = out.str().size();
    for (int i = 1; i <= 50; ++i) {
        now += 0.001;
        view.update("A", ProgressState{"Application", 8 * i, 6249});
    }
    EXPECT_EQ(out.str().size(), before) << "50 blocks within 50 ms draw nothing new";
    now += 0.1;
    view.update("A", ProgressState{"Application", 408, 6249});
    EXPECT_GT(out.str().size(), before);
}

TEST_F(ProgressViewTest, LogLineGoesAboveTheBlockOfSeveralUnits) {
    ProgressView view(out, true, clock);
    view.update("A", ProgressState{"Application", 0, 100});
    view.update("B", ProgressState{"Application", 0, 100});
    out.str("");
    view.message("B: something happened");
    // Up to the first line, the text over it, then both units drawn again below.
    EXPECT_EQ(out.str(),
              "\x1b[1A\rB: something happened\x1b[K\n"
              "\rA  Application  [--------------------]  0/100 records  0%\x1b[K\n"
              "\rB  Application  [--------------------]  0/100 records  0%\x1b[K");
}

TEST_F(ProgressViewTest, PlainLinesAtEachStepAndEachTenth) {
    ProgressView view(out, false, clock);
    view.update("A", ProgressState{"Initializing", 0, 0});
    view.update("A", ProgressState{"Application", 0, 6249});
    for (std::int32_t done = 8; done < 6249; done += 8)
        view.update("A", ProgressState{"Application", done, 6249});
    view.update("A", ProgressState{"Application", 6249, 6249});
    std::istringstream lines(out.str());
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    ASSERT_EQ(all.size(), 13u) << out.str();  // two steps, 0% to 90%, 100%
    EXPECT_EQ(all[0], "A: Initializing");
    EXPECT_EQ(all[1], "A: Application");
    EXPECT_EQ(all[2], "A: 8/6249 (0%)");
    EXPECT_EQ(all[12], "A: 6249/6249 (100%)");
    EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
}

TEST(FormatEta, MinutesAndHours) {
    EXPECT_EQ(FormatEta(0), "0:00");
    EXPECT_EQ(FormatEta(65.4), "1:05");
    EXPECT_EQ(FormatEta(3725), "1:02:05");
    EXPECT_EQ(FormatEta(-1), "--:--");
    EXPECT_EQ(FormatEta(1e12), "--:--");
}

// ---------------------------------------------------------------------------------------------
// Confirmation

struct ConfirmCase {
    const char* name;
    bool yes;
    bool terminal;
    const char* answer;
    int exitCode;
};

class ConfirmTest : public testing::TestWithParam<ConfirmCase> {
  protected:
    static void SetUpTestSuite() { LoadBuildPackage(); }
};

TEST_P(ConfirmTest, AsksOnlyWhereSomeoneCanAnswer) {
    const ConfirmCase& c = GetParam();
    UnitCommandOptions options;
    options.command = UnitCommand::Update;
    options.devices = {"A"};
    options.yes = c.yes;
    std::istringstream in(c.answer);
    std::ostringstream out, err;
    EXPECT_EQ(ConfirmUpdate(options, c.terminal, in, out, err), c.exitCode);
    const std::string warning =
        "Only perform an update if the firmware version on your unit is lower";
    const bool asked = err.str().find("[y/N]") != std::string::npos;
    EXPECT_EQ(asked, !c.yes && c.terminal);
    // Whoever watches sees the release's warning, asked or not (but not when refused unasked).
    if (c.exitCode != kExitUsage) {
        EXPECT_NE((out.str() + err.str()).find(warning), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ConfirmTest,
    testing::Values(ConfirmCase{"YesOption", true, false, "", kExitSuccess},
                    ConfirmCase{"YesOptionOnTerminal", true, true, "n\n", kExitSuccess},
                    ConfirmCase{"NoTerminal", false, false, "y\n", kExitUsage},
                    ConfirmCase{"AnsweredYes", false, true, "y\n", kExitSuccess},
                    ConfirmCase{"AnsweredNo", false, true, "n\n", kExitCancelled},
                    ConfirmCase{"JustEnter", false, true, "\n", kExitCancelled},
                    ConfirmCase{"InputEnds", false, true, "", kExitCancelled}),
    [](const testing::TestParamInfo<ConfirmCase>& info) { return std::string(info.param.name); });

}  // namespace
