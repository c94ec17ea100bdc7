// The parts of reflasher-cli without the network: options,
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
    // Repeated --device options collect in the order given, and the other options between them do
    // not break the list.
    EXPECT_EQ(o.devices, (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(o.factoryDefaults && o.noFirmware && o.json && o.yes && o.verbose);
    EXPECT_EQ(o.parallel, 4u);
    EXPECT_EQ(o.conmonPort, 18900);

    // The same options object is parsed again with only --device. The defaults come back, so each
    // parse resets every field rather than keeping the earlier values.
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
            // Every refusal names the allowed range, whichever way the name is too long.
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
    // The first element is the command word; the rest is an argument list that ParseUnitCommand
    // must accept again unchanged.
    const std::vector<std::string> args = ChildArguments(parent, "B");
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args[0], "update");
    UnitCommandOptions child;
    ASSERT_TRUE(ParseUnitCommand(UnitCommand::Update,
                                 std::vector<std::string>(args.begin() + 1, args.end()), &child,
                                 &error))
        << error;
    // Only the named unit is passed on. The child gets --json although the parent's list lacks it,
    // so the parent can decode the child's lines. Every other option keeps its value, including
    // --conmon-port and --restart-wait.
    EXPECT_EQ(child.devices, std::vector<std::string>{"B"});
    EXPECT_TRUE(child.json && child.yes && child.factoryDefaults && child.verbose);
    EXPECT_FALSE(child.noFirmware);
    EXPECT_EQ(child.conmonPort, 1234);
    EXPECT_EQ(child.restartWaitSeconds, 7u);
}

// ---------------------------------------------------------------------------------------------
// JSON lines

TEST(JsonEvents, LinesHaveTheDocumentedShapeAndReadBack) {
    // Fields come in a fixed order with schema 1, so the whole line can be compared as text.
    EXPECT_EQ(
        EncodeProgress("A", ProgressState{"Application", 8, 6249}),
        "{\"event\":\"progress\",\"schema\":1,\"device\":\"A\",\"step\":\"Application\",\"done\":8,"
        "\"total\":6249}");
    DeviceResult result;
    // The quotes inside the device name must come out as \" in the JSON string.
    result.device = "Stage \"left\"";
    result.exitCode = kExitUpdateFailed;
    result.message = "The firmware update could not complete.";
    result.recordsSent = 80;
    result.failedStep = "records";
    result.cause = "unit-silent";
    result.seconds = 4.25;
    result.haveUnit = true;
    result.mode = "bootloader";
    result.bootloaderVersion = "1.0";
    result.applicationVersion = "Not found";
    // The encoded line writes the application version "Not found" as null, while bootloader
    // version 1.0 stays a string.
    const std::string line = EncodeResult(result);
    EXPECT_EQ(line,
              "{\"event\":\"result\",\"schema\":1,\"device\":\"Stage "
              "\\\"left\\\"\",\"outcome\":\"update-failed\",\"exit_code\":5,"
              "\"message\":\"The firmware update could not "
              "complete.\",\"records_sent\":80,\"failed_step\":\"records\",\"cause\":\"unit-"
              "silent\",\"seconds\":4.25,\"unit\":{\"mode\":\"bootloader\",\"bootloader_version\":"
              "\"1.0\",\"application_"
              "version\":null}}");
    // DecodeEvent is the reader a fleet's parent uses on its children's lines; every field must
    // survive the round trip.
    const DecodedEvent back = DecodeEvent(line);
    ASSERT_EQ(back.kind, EventKind::Result);
    EXPECT_EQ(back.result.device, result.device);
    EXPECT_EQ(back.result.exitCode, 5);
    EXPECT_EQ(back.result.recordsSent, 80);
    EXPECT_EQ(back.result.failedStep, "records");
    // A fleet's parent reports its children's causes as they gave them.
    EXPECT_EQ(back.result.cause, "unit-silent");
    EXPECT_DOUBLE_EQ(back.result.seconds, 4.25);
    EXPECT_EQ(back.result.bootloaderVersion, "1.0");

    // Without a unit the "unit" object is left out. Empty failed step and cause are written as
    // null and decode back as empty strings.
    result.haveUnit = false;
    result.failedStep.clear();  // null in the line, and read back as no step
    result.cause.clear();
    const DecodedEvent noUnit = DecodeEvent(EncodeResult(result));
    ASSERT_EQ(noUnit.kind, EventKind::Result);
    EXPECT_FALSE(noUnit.result.haveUnit);
    EXPECT_EQ(noUnit.result.failedStep, "");
    EXPECT_EQ(noUnit.result.cause, "");
    // A summary line decodes as Other: it is well formed but is neither a progress nor a result
    // event.
    EXPECT_EQ(DecodeEvent(EncodeSummary(5, SummaryCounts{2, 1, 0, 1})).kind, EventKind::Other);
}

// What a reader branches on: null, never a text, for what is not known, one form for every
// version; and a fleet's parent reads the nulls back as the texts its tables show.
TEST(JsonEvents, UnknownValuesAreNullAndVersionsHaveOneForm) {
    const struct {
        const char* text;
        const char* json;
    } versions[] = {{"V1.2", "1.2"},     {"v1.2", "1.2"},   {"1.0", "1.0"}, {"1.10", "1.10"},
                    {"V2.0.1", "2.0.1"}, {"Not found", ""}, {"", ""}};
    // A leading V or v is dropped and the digits stay text, so "1.10" does not turn into the
    // number 1.1. "Not found" and "" both give an empty string, which EncodeResult writes as null.
    for (const auto& v : versions) EXPECT_EQ(JsonVersion(v.text), v.json) << v.text;
    EXPECT_EQ(JsonMode("not found"), "");
    EXPECT_EQ(JsonMode("bootloader"), "bootloader");

    DeviceResult missing;
    missing.device = "NOBODY";
    missing.exitCode = kExitNoResponse;
    missing.haveUnit = true;
    // A mode of "not found" and an empty bootloader version both become null in the unit object.
    missing.mode = "not found";
    missing.applicationVersion = "Not found";
    const std::string line = EncodeResult(missing);
    EXPECT_NE(line.find(R"("unit":{"mode":null,"bootloader_version":null,)"
                        R"("application_version":null})"),
              std::string::npos)
        << line;
    const DecodedEvent back = DecodeEvent(line);
    ASSERT_EQ(back.kind, EventKind::Result);
    EXPECT_TRUE(back.result.haveUnit);
    // On decoding, a null mode comes back as "not found" and a null application version as "Not
    // found", the texts the parent's tables show.
    EXPECT_EQ(back.result.mode, "not found");
    EXPECT_EQ(back.result.applicationVersion, "Not found");
}

// Each unit in exactly one of the three counts, whatever its code.
TEST(JsonEvents, SummaryCountsAddUp) {
    SummaryCounts counts;
    // Codes 0 through 12 make 13 units. Exactly one code counts as updated and one as skipped; the
    // other 11 count as failed, so updated plus skipped plus failed equals given.
    for (int code = 0; code <= 12; ++code) counts.add(code);
    EXPECT_EQ(counts.given, 13u);
    EXPECT_EQ(counts.updated, 1u);
    EXPECT_EQ(counts.skipped, 1u);
    EXPECT_EQ(counts.failed, 11u);
    // The outcome name and exit_code come from the first argument; the third argument adds
    // "dry_run":true before the counts.
    EXPECT_EQ(EncodeSummary(kExitUpdateFailed, counts, true),
              R"({"event":"summary","schema":1,"outcome":"update-failed","exit_code":5,)"
              R"("dry_run":true,"given":13,"updated":1,"skipped":1,"failed":11})");
}

class MalformedLine : public testing::TestWithParam<const char*> {};

TEST_P(MalformedLine, IsInvalid) {
    EXPECT_EQ(DecodeEvent(GetParam()).kind, EventKind::Invalid);
}

// Each is refused for one reason: empty, not JSON, not an object, no event, a numeric event, total
// missing, done given as text, total 4294967296 (2^32, past the 32-bit range), a duplicate key,
// exit_code 300 (past 255), seconds as text, a numeric mode, unit as an array, mode given as text
// "not found", and text after the object.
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
        // A mode is one of the two, or null.
        R"({"event":"result","device":"A","exit_code":0,"message":"","records_sent":0,)"
        R"("seconds":1,"unit":{"mode":"not found","bootloader_version":null,)"
        R"("application_version":null}})",
        "{\"event\":\"progress\",\"device\":\"A\",\"step\":\"x\",\"done\":1,\"total\":2} "
        "trailing"));

// ---------------------------------------------------------------------------------------------
// Progress

class ProgressViewTest : public testing::Test {
  protected:
    // A fake clock: tests advance `now` by hand, and the view reads it through `clock`.
    double now = 100.0;
    std::ostringstream out;
    ProgressView::Seconds clock = [this] { return now; };
};

TEST_F(ProgressViewTest, TerminalLineShowsBarRecordsPercentRateAndTimeLeft) {
    // true selects drawing in place. With no width given, the line is not cut.
    ProgressView view(out, true, clock);
    view.update("A", ProgressState{"Application", 0, 6249});
    now += 2.0;
    view.update("A", ProgressState{"Application", 1600, 6249});
    const std::string text = out.str();
    // Each redraw starts with \r, so the last drawn line is everything after the last \r. 1600 of
    // 6249 is 25.6%, shown as 25%, and fills 5 of 20 bar cells. The rate is 1600/2 = 800 per
    // second, and 4649/800 = 5.8 s is shown as 0:06.
    const std::string last = text.substr(text.rfind('\r') + 1);
    // 1600 records in 2 s: 800 a second, 4649 left: about 6 s.
    EXPECT_EQ(last,
              "A  Application  [#####---------------]  1600/6249 records  25%  800 rec/s  ETA "
              "0:06\x1b[K");
}

// A line that wrapped would throw the redrawing off by a row: lines stop short of the last
// column, and never inside a UTF-8 character.
TEST_F(ProgressViewTest, TerminalLinesStayNarrowerThanTheTerminal) {
    // With 20 columns a line may use 19. "B\xc3\xbchne-links" is 11 characters in 12 bytes, plus
    // two spaces, makes 13; "Applic" takes the last 6.
    ProgressView view(out, true, clock, 20);
    view.update("B\xc3\xbchne-links", ProgressState{"Application", 0, 6249});  // "Bühne-links"
    const std::string text = out.str();
    EXPECT_EQ(text, "\rB\xc3\xbchne-links  Applic\x1b[K");
    out.str("");
    // With 4 columns only 3 fit: "AB" and the two-byte ü are exactly 3 characters. The two spaces
    // that would follow are cut, and the cut never lands inside the ü.
    ProgressView cut(out, true, clock, 4);
    cut.update("AB\xc3\xbc", ProgressState{"Application", 0, 0});
    EXPECT_EQ(out.str(), "\rAB\xc3\xbc\x1b[K");
}

TEST_F(ProgressViewTest, TerminalRedrawsAtMostTenTimesASecond) {
    ProgressView view(out, true, clock);
    view.update("A", ProgressState{"Application", 0, 6249});
    const std::size_t before = out.str().size();
    // 50 updates 1 ms apart come within 50 ms of the first draw, below the 0.1 s redraw interval.
    for (int i = 1; i <= 50; ++i) {
        now += 0.001;
        view.update("A", ProgressState{"Application", 8 * i, 6249});
    }
    EXPECT_EQ(out.str().size(), before) << "50 blocks within 50 ms draw nothing new";
    // Now 0.15 s have passed since the first draw, so this update is drawn.
    now += 0.1;
    view.update("A", ProgressState{"Application", 408, 6249});
    EXPECT_GT(out.str().size(), before);
}

TEST_F(ProgressViewTest, LogLineGoesAboveTheBlockOfSeveralUnits) {
    ProgressView view(out, true, clock);
    view.update("A", ProgressState{"Application", 0, 100});
    // Two units make a two-line block, and the cursor is left on B's line.
    view.update("B", ProgressState{"Application", 0, 100});
    out.str("");
    // The message goes one line up, to the block's first line, and overwrites it. Then both units
    // are drawn again below it, ending on the block's last line.
    view.message("B: something happened");
    // Up to the first line, the text over it, then both units drawn again below.
    EXPECT_EQ(out.str(),
              "\x1b[1A\rB: something happened\x1b[K\n"
              "\rA  Application  [--------------------]  0/100 records  0%\x1b[K\n"
              "\rB  Application  [--------------------]  0/100 records  0%\x1b[K");
}

TEST_F(ProgressViewTest, PlainLinesAtEachStepAndEachTenth) {
    // false selects plain lines: nothing is redrawn, and each line ends with a newline.
    ProgressView view(out, false, clock);
    view.update("A", ProgressState{"Initializing", 0, 0});
    view.update("A", ProgressState{"Application", 0, 6249});
    // Updates come every 8 records, but a plain line is written only at the first update and each
    // time a new tenth is reached. 8/6249 gives the 0% line, then one line each for 10% through
    // 90%.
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
    // Plain mode writes no escape byte at all.
    EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
}

// Plain lines: a unit that failed says so on the failures' stream; drawn in place, every end
// stays in the block it belongs to.
TEST_F(ProgressViewTest, FailedUnitsEndOnTheFailuresStream) {
    std::ostringstream failures;
    DeviceResult good;
    good.device = "A";
    good.message = "Done.";
    DeviceResult held = good;
    held.device = "B";
    held.exitCode = kExitSkipped;
    DeviceResult bad = good;
    bad.device = "C";
    bad.exitCode = kExitUpdateFailed;
    bad.message = "The firmware update could not complete.";
    // The fifth argument is where plain mode sends the end line of a failed unit.
    ProgressView plain(out, false, clock, 0, &failures);
    for (const DeviceResult* r : {&good, &held, &bad}) plain.finish(*r);
    // A skipped unit is no failure: it ends on the normal stream, like a success, with its outcome
    // name.
    EXPECT_EQ(out.str(), "A: success: Done.\nB: skipped: Done.\n");
    EXPECT_EQ(failures.str(), "C: update-failed: The firmware update could not complete.\n");

    out.str("");
    failures.str("");
    // Drawn in place, a failed unit's end stays in the block on the main stream, and nothing goes
    // to the failures stream.
    ProgressView drawn(out, true, clock, 0, &failures);
    drawn.finish(bad);
    EXPECT_NE(out.str().find("C  update-failed"), std::string::npos) << out.str();
    EXPECT_EQ(failures.str(), "");
}

TEST(FormatEta, MinutesAndHours) {
    // Under an hour the time reads m:ss; from an hour on it reads h:mm:ss. 65.4 s is 1 min 5 s,
    // and 3725 s is 1 h 2 min 5 s. Negative or absurdly large estimates show --:--.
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
    // The build package is loaded once for the suite, before any case calls ConfirmUpdate.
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
    // ConfirmUpdate returns the exit code to use. It writes the prompt and warning to the error
    // stream and reads the answer from `in`.
    EXPECT_EQ(ConfirmUpdate(options, c.terminal, in, out, err), c.exitCode);
    const std::string warning =
        "Only perform an update if the firmware version on your unit is lower";
    const bool asked = err.str().find("[y/N]") != std::string::npos;
    // The question is asked only when --yes is absent and a terminal is there to answer it.
    EXPECT_EQ(asked, !c.yes && c.terminal);
    // Whoever watches sees the release's warning, asked or not (but not when refused unasked).
    if (c.exitCode != kExitUsage) {
        EXPECT_NE(err.str().find(warning), std::string::npos);
    }
    EXPECT_EQ(out.str().find(warning), std::string::npos) << "a warning is no result";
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
    [](const testing::TestParamInfo<ConfirmCase>& row) { return std::string(row.param.name); });

}  // namespace
