// The plan of update --all: which units it updates and why the others are skipped, its exit
// code, how it prints names from the network, and the options and child arguments it needs.
#include "cli/site_plan.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/confirm_update.h"
#include "cli/exit_codes.h"
#include "cli/json_events.h"
#include "cli/result_report.h"
#include "fronts/unit_identity.h"
#include "package/build_package.h"

namespace {

// A model number unlike the 8 that Ours announces, so a unit browsed with it is skipped as another
// model without being queried.
constexpr std::uint64_t kOtherModel = 100;
// The release every case is judged against. A unit's "1.2" counts as the same as "V1.2", and
// "1.10" counts as newer, so versions compare part by part as numbers and not as text.
const std::string kRelease = "V1.2";

// A browsed unit of the model the plan serves, used both with a query result and without one (the
// overlong name).
BrowsedUnit Ours(const std::string& name) {
    return {name, 0x566F726E61450000ull, 8, true};
}

// What the query of a unit found, judged as the plan judges it.
CheckedUnit Found(const std::string& name, const std::string& mode, const std::string& app,
                  const std::string& model = "TKM-1", const GuardFlags& flags = {}) {
    // The flags must reach JudgeUnit as well as PlanUnit, or the --include-same and --force-older
    // rows would be judged as plainly held. A "not found" unit has no identity read, and only
    // "TKM-1" counts as this model.
    CheckedUnit c = JudgeUnit(name, mode, app, kRelease, flags);
    c.identityRead = mode != "not found";
    c.model = model;
    c.thisModel = model == "TKM-1";
    return c;
}

// One row: the browsed unit, whether it was queried and what that found, the flags, and what the
// PlanEntry must hold. Here problem is the exit code the unit adds, 0 for none, and reasonHas is a
// part of its reason.
struct PlanCase {
    const char* what;
    BrowsedUnit unit;
    bool queried;
    CheckedUnit check;
    GuardFlags flags;
    bool update;
    bool enterFirst;
    bool guardHeld;
    int problem;
    const char* reasonHas;
};

TEST(SitePlan, UpdatesExactlyTheUnitsOfTheModelThatAreOlder) {
    const BrowsedUnit other{"Other", 0x566F726E61450000ull, kOtherModel, false};
    // Field order as the rows show: {true, false} is --include-same and {false, true} is
    // --force-older.
    const GuardFlags same{true, false};
    const GuardFlags older{false, true};
    // enterFirst is set only for units found in their application that are updated. guardHeld
    // marks same or newer units left alone for want of a flag. A silent unit gives
    // kExitNoResponse, another model answering gives kExitWrongResponse with its name quoted, and
    // a 32-byte name is refused against the 31-byte limit with no query.
    const PlanCase cases[] = {
        {"older, bootloader",
         Ours("A"),
         true,
         Found("A", "bootloader", "1.0"),
         {},
         true,
         false,
         false,
         0,
         ""},
        {"no application",
         Ours("A"),
         true,
         Found("A", "bootloader", "Not found"),
         {},
         true,
         false,
         false,
         0,
         ""},
        {"older, application",
         Ours("A"),
         true,
         Found("A", "application", "1.1"),
         {},
         true,
         true,
         false,
         0,
         ""},
        {"same",
         Ours("A"),
         true,
         Found("A", "bootloader", "1.2"),
         {},
         false,
         false,
         true,
         0,
         "--include-same"},
        {"same, --include-same", Ours("A"), true, Found("A", "application", "1.2", "TKM-1", same),
         same, true, true, false, 0, "programmed again"},
        {"newer",
         Ours("A"),
         true,
         Found("A", "application", "1.10"),
         {},
         false,
         false,
         true,
         0,
         "--force-older"},
        {"newer, --force-older", Ours("A"), true, Found("A", "bootloader", "2.0", "TKM-1", older),
         older, true, false, false, 0, "downgraded"},
        {"silent",
         Ours("A"),
         true,
         Found("A", "not found", "Not found"),
         {},
         false,
         false,
         false,
         kExitNoResponse,
         "did not answer"},
        {"another model answers",
         Ours("A"),
         true,
         Found("A", "bootloader", "1.0", "TKM-9"),
         {},
         false,
         false,
         false,
         kExitWrongResponse,
         "\"TKM-9\""},
        {"another model announced", other, false, {}, {}, false, false, false, 0, "model 100"},
        {"name too long",
         Ours(std::string(32, 'x')),
         false,
         {},
         {},
         false,
         false,
         false,
         kExitNoResponse,
         "31 bytes"},
    };
    for (const PlanCase& c : cases) {
        // Without a query the plan has only the browse to go on: the announced model and the name.
        const PlanEntry e = PlanUnit(c.unit, c.queried ? &c.check : nullptr, kRelease, c.flags);
        EXPECT_EQ(e.update, c.update) << c.what;
        EXPECT_EQ(e.enterFirst, c.enterFirst) << c.what;
        EXPECT_EQ(e.guardHeld, c.guardHeld) << c.what;
        EXPECT_EQ(e.problem, c.problem) << c.what;
        // An empty reasonHas is found in any reason, so those rows set no demand on the text.
        EXPECT_NE(e.reason.find(c.reasonHas), std::string::npos) << c.what << ": " << e.reason;
    }
}

// Traced rows: an empty plan, or one of foreign units only, is kExitNoResponse. One update makes
// it kExitSuccess despite held and foreign units, and only held units give kExitSkipped. A silent
// unit outranks an update, and a wrong answer outranks both held and silent units.
TEST(SitePlan, ExitCodeSaysWhatThePlanFound) {
    const CheckedUnit old = Found("A", "bootloader", "1.0");
    const CheckedUnit same = Found("B", "bootloader", "1.2");
    const CheckedUnit silent = Found("C", "not found", "Not found");
    const CheckedUnit swapped = Found("D", "bootloader", "1.0", "TKM-9");
    const PlanEntry toUpdate = PlanUnit(Ours("A"), &old, kRelease, {});
    const PlanEntry held = PlanUnit(Ours("B"), &same, kRelease, {});
    const PlanEntry quiet = PlanUnit(Ours("C"), &silent, kRelease, {});
    const PlanEntry wrong = PlanUnit(Ours("D"), &swapped, kRelease, {});
    const PlanEntry foreign = PlanUnit({"E", 1, kOtherModel, false}, nullptr, kRelease, {});
    const struct {
        std::vector<PlanEntry> plan;
        int code;
    } cases[] = {
        {{}, kExitNoResponse},
        {{foreign}, kExitNoResponse},
        {{toUpdate, held, foreign}, kExitSuccess},
        {{held, foreign}, kExitSkipped},
        {{toUpdate, quiet}, kExitNoResponse},
        {{held, quiet, wrong}, kExitWrongResponse},
    };
    // The plan's size tells the failing row apart, since a PlanEntry is not streamed.
    for (const auto& c : cases) EXPECT_EQ(PlanExitCode(c.plan), c.code) << c.plan.size();
}

// A name from the network may hold anything: the table escapes control characters, the JSON
// line carries them escaped, and a name that is not UTF-8 still gives a JSON line.
TEST(SitePlan, NamesFromTheNetworkArePrintedSafely) {
    // A name with an escape sequence that clears the screen and a bell character.
    const CheckedUnit old = Found("EVIL\x1b[2J\x07", "bootloader", "1.0");
    std::vector<PlanEntry> plan = {
        PlanUnit(Ours("EVIL\x1b[2J\x07"), &old, kRelease, {}),
        PlanUnit({"Bad\xff\x9b", 1, kOtherModel, false}, nullptr, kRelease, {})};
    std::ostringstream table;
    PrintPlan(plan, "eth\x1b", table);
    EXPECT_EQ(table.str().find('\x1b'), std::string::npos) << table.str();
    EXPECT_EQ(table.str().find('\x07'), std::string::npos);
    // Control and non-ASCII bytes are shown as \x and two upper-case hex digits; printable text
    // around them stays as it is.
    EXPECT_NE(table.str().find("EVIL\\x1B[2J\\x07"), std::string::npos) << table.str();
    EXPECT_NE(table.str().find("Bad\\xFF\\x9B"), std::string::npos) << table.str();

    for (const PlanEntry& e : plan) {
        const std::string line = EncodePlanEntry(e);
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        json_error_t error;
        json_t* object = json_loads(line.c_str(), 0, &error);
        ASSERT_NE(object, nullptr) << line;
        EXPECT_STREQ(json_string_value(json_object_get(object, "event")), "plan");
        if (e.update) {
            // A UTF-8 name keeps its control characters after decoding; only JSON's own escaping
            // keeps the raw byte out of the line.
            EXPECT_STREQ(json_string_value(json_object_get(object, "device")), "EVIL\x1b[2J\x07");
            EXPECT_STREQ(json_string_value(json_object_get(object, "action")), "update");
            EXPECT_STREQ(json_string_value(json_object_get(object, "compared")), "older");
            EXPECT_STREQ(json_string_value(json_object_get(object, "application_version")), "1.0");
            EXPECT_STREQ(json_string_value(json_object_get(object, "release_version")), "1.2");
        } else {
            // A name that is not UTF-8 cannot be a JSON string as it is, so the line carries its
            // escaped form as text.
            EXPECT_STREQ(json_string_value(json_object_get(object, "device")), "Bad\\xFF\\x9B");
            EXPECT_STREQ(json_string_value(json_object_get(object, "action")), "skip");
        }
        json_decref(object);
    }

    // And the run's own lines: the summary table and the question.
    DeviceResult result;
    result.device = "EVIL\x1b[2J";
    std::ostringstream summary;
    // Two rows with the same hostile name and an overall code of 0; no escape byte may reach the
    // table.
    PrintSummary(summary, {result, result}, 0);
    EXPECT_EQ(summary.str().find('\x1b'), std::string::npos) << summary.str();
    LoadBuildPackage();
    UnitCommandOptions options;
    options.command = UnitCommand::Update;
    options.devices = {result.device};
    // Answering "n" declines, so the test sees the question only; the question and the unit names
    // go to the error stream.
    std::istringstream in("n\n");
    std::ostringstream out, err;
    ConfirmUpdate(options, true, in, out, err);
    EXPECT_EQ(err.str().find('\x1b'), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("EVIL\\x1B[2J"), std::string::npos) << err.str();
}

// --dry-run and --network only go with --all, --all refuses --device and --no-firmware, and
// --seconds 0 is refused. A plain update with nothing to do is refused, not run.
TEST(SitePlan, AllTakesItsOwnOptionsOnly) {
    const struct {
        std::vector<std::string> args;
        const char* refusal;  // null: accepted
    } cases[] = {
        {{"--all", "--network", "eth0", "--seconds", "2", "--dry-run", "--parallel", "4"}, nullptr},
        {{"--all", "--device", "A"}, "either --all or --device"},
        {{"--all", "--no-firmware"}, "--no-firmware"},
        // Nothing to do is refused, not reported as done.
        {{"--device", "A", "--no-firmware"}, "nothing to do"},
        {{"--device", "A", "--dry-run"}, "go with update --all"},
        {{"--device", "A", "--network", "eth0"}, "go with update --all"},
        {{"--all", "--seconds", "0"}, "--seconds takes"},
        {{}, "--device NAME or --all"},
    };
    for (const auto& c : cases) {
        UnitCommandOptions o;
        std::string error;
        const bool parsed = ParseUnitCommand(UnitCommand::Update, c.args, &o, &error);
        EXPECT_EQ(parsed, c.refusal == nullptr) << c.args.size() << " " << error;
        if (c.refusal) {
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        } else {
            // Only the one accepted row reaches here, so its parsed values are checked against its
            // arguments.
            EXPECT_TRUE(o.all && o.dryRun);
            EXPECT_EQ(o.network, "eth0");
            EXPECT_EQ(o.browseSeconds, 2u);
        }
    }
    UnitCommandOptions o;
    std::string error;
    // --all belongs to update only; a query refuses it.
    EXPECT_FALSE(ParseUnitCommand(UnitCommand::Query, {"--all"}, &o, &error));
}

// In a managed domain every child of the run (the plan's queries, the updates) logs in itself,
// to the same Domain Manager and domain as the parent.
TEST(SitePlan, AllInADomainPassesTheDomainToItsChildren) {
    UnitCommandOptions parent;
    std::string error;
    ASSERT_TRUE(ParseUnitCommand(
        UnitCommand::Update,
        {"--all", "--ddm", "[fe80::1]:9443", "--user", "ops", "--domain", "Studio A", "--yes"},
        &parent, &error))
        << error;
    parent.devices = {"A"};
    // The first word of the child's arguments is left out, and the rest must parse as an update of
    // its own.
    const std::vector<std::string> args = ChildArguments(parent, "A");
    UnitCommandOptions child;
    ASSERT_TRUE(ParseUnitCommand(UnitCommand::Update,
                                 std::vector<std::string>(args.begin() + 1, args.end()), &child,
                                 &error))
        << error;
    // The bracketed IPv6 form is split into a bare host and the port 9443.
    EXPECT_EQ(child.domain.host, "fe80::1");
    EXPECT_EQ(child.domain.port, 9443);
    EXPECT_EQ(child.domain.user, "ops");
    EXPECT_EQ(child.domain.domain, "Studio A");
    // A child works for its one unit, never the whole site again.
    EXPECT_FALSE(child.all);
}

// A planned unit found in its application goes through the Enter Bootload rounds; the one in
// its bootloader does not.
TEST(SitePlan, ChildOfAPlannedUnitEntersItsBootloaderOnlyWhenPlanned) {
    UnitCommandOptions parent;
    parent.command = UnitCommand::Update;
    parent.devices = {"APP", "BOOT"};
    // Both vectors run in the order of devices: each state is "mode:version" from the plan's
    // query, and enterFirst holds the plan's choice for that unit.
    parent.checkedStates = {"application:1.0", "bootloader:1.0"};
    parent.enterFirst = {true, false};
    for (const auto& [device, enters] : {std::pair{"APP", true}, std::pair{"BOOT", false}}) {
        const std::vector<std::string> args = ChildArguments(parent, device);
        UnitCommandOptions child;
        std::string error;
        ASSERT_TRUE(ParseUnitCommand(UnitCommand::Update,
                                     std::vector<std::string>(args.begin() + 1, args.end()), &child,
                                     &error))
            << error;
        // The child enters its bootloader exactly when the plan said so. Both children are marked
        // as already checked.
        EXPECT_EQ(child.enterBootload, enters) << device;
        EXPECT_TRUE(child.checked) << device;
    }
}

// The identity of a ReadBootInfo answer (command, version, the extra byte, name, CRC), and a
// query's result carrying it through a fleet child's JSON line.
TEST(SitePlan, IdentityIsReadAndCarriedThroughTheResultLine) {
    // Traced: a 4-byte head, then the name "TKM-9", then the 2-byte CRC.
    const std::uint8_t answer[] = {1, 1, 0, 0x55, 'T', 'K', 'M', '-', '9', 0xAB, 0xCD};
    EXPECT_EQ(ModelNameOf(answer, sizeof answer), "TKM-9");
    const std::uint8_t padded[] = {1, 1, 0, 0x55, 'T', 'K', 0, 'x', 0xAB, 0xCD};
    // The name ends at its first zero byte, so "TK" and not "TK" followed by "x".
    EXPECT_EQ(ModelNameOf(padded, sizeof padded), "TK");
    // Five bytes cannot hold the head and the CRC around any name, which gives an empty model.
    EXPECT_EQ(ModelNameOf(answer, 5), "");

    DeviceResult result;
    result.device = "A";
    result.haveUnit = true;
    result.mode = "bootloader";
    result.applicationVersion = "1.0";
    result.identityRead = true;
    result.model = "TKM-9";
    const DecodedEvent back = DecodeEvent(EncodeResult(result));
    ASSERT_EQ(back.kind, EventKind::Result);
    EXPECT_TRUE(back.result.identityRead);
    EXPECT_EQ(back.result.model, "TKM-9");
    // thisModel was never set on the result, and it decodes as false.
    EXPECT_FALSE(back.result.thisModel);
    // A model without its verdict is no well-formed line.
    EXPECT_EQ(DecodeEvent(R"({"event":"result","device":"A","exit_code":0,"message":"",)"
                          R"("records_sent":0,"seconds":0,"unit":{"mode":"bootloader",)"
                          R"("bootloader_version":null,"application_version":null,)"
                          R"("model":"TKM-1"}})")
                  .kind,
              EventKind::Invalid);
}

// update --device: what the guard found is said before the question.
TEST(SitePlan, PromptSaysWhenAUnitIsNotOlder) {
    LoadBuildPackage();
    UnitCommandOptions options;
    options.command = UnitCommand::Update;
    options.devices = {"SAME"};
    std::istringstream in("n\n");
    std::ostringstream out, err;
    const std::string note =
        "SAME: unit 1.2, release V1.2: the same version, programmed again (--include-same)";
    // The "n" answer makes ConfirmUpdate return kExitCancelled, even with the note given.
    EXPECT_EQ(ConfirmUpdate(options, true, in, out, err, {note}), kExitCancelled);
    const std::size_t said = err.str().find(note);
    ASSERT_NE(said, std::string::npos) << err.str();
    // The note must come before the "[y/N]" question on the error stream.
    EXPECT_LT(said, err.str().find("[y/N]"));
}

}  // namespace
