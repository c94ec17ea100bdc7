// reflasher-cli's command line as a script writes it: help on standard output, the option
// library's spellings, and refusals that name what was wrong. No simulator runs here: nothing
// below may reach a unit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "end_to_end_fixture.h"

namespace {

// The spellings a script may use read the same options; what a command does not take is
// refused by name, also after "--" ends the options.
TEST(CliCommandWords, SpellingsAndRefusals) {
    // Each row goes straight to ParseUnitCommandWords, with no process started. The devices are
    // compared only for rows that read, and the reason only for rows that are refused.
    struct WordsCase {
        UnitCommand command;
        std::vector<std::string> args;
        UnitCommandParse parse;
        std::vector<std::string> devices;  // when read
        const char* error;                 // part of the reason when refused
    };
    // The first row reads B before A, so a list from "--device=B" and "--device A" keeps the order
    // typed. A bare "--" at the end is accepted, but any word after it is refused. "--restart-wait
    // 3" is refused by the option's name alone, while "--parallel=2" is named with its value
    // attached.
    const WordsCase cases[] = {
        {UnitCommand::Update,
         {"--device=B", "--device", "A", "-y"},
         UnitCommandParse::Read,
         {"B", "A"},
         ""},
        {UnitCommand::Query,
         {"--conmon-port=18900", "--device", "A", "--"},
         UnitCommandParse::Read,
         {"A"},
         ""},
        {UnitCommand::Query, {"--device", "A", "--help"}, UnitCommandParse::Help, {}, ""},
        {UnitCommand::Update, {"-h"}, UnitCommandParse::Help, {}, ""},
        {UnitCommand::Query,
         {"--device", "A", "--", "--json"},
         UnitCommandParse::Refused,
         {},
         "unexpected argument '--json' for query"},
        {UnitCommand::Query,
         {"--device", "A", "--bogus=1"},
         UnitCommandParse::Refused,
         {},
         "unexpected argument '--bogus=1' for query"},
        {UnitCommand::Query,
         {"--device", "A", "stray"},
         UnitCommandParse::Refused,
         {},
         "unexpected argument 'stray' for query"},
        {UnitCommand::Query,
         {"--device", "A", "--restart-wait", "3"},
         UnitCommandParse::Refused,
         {},
         "unexpected argument '--restart-wait' for query"},
        {UnitCommand::ExitBootload,
         {"--device", "A", "--parallel=2"},
         UnitCommandParse::Refused,
         {},
         "unexpected argument '--parallel=2' for exit-bootload"},
        {UnitCommand::Update,
         {"--device", "A", "--conmon-port"},
         UnitCommandParse::Refused,
         {},
         "--conmon-port needs a value"},
        {UnitCommand::Update,
         {"--device", "A", "--parallel=0"},
         UnitCommandParse::Refused,
         {},
         "--parallel takes a number from 1 to 32"},
    };
    for (const WordsCase& c : cases) {
        UnitCommandOptions o;
        std::string error;
        // The arguments are rendered once, so every failure message shows the row that caused it.
        const std::string line = testing::PrintToString(c.args);
        // ASSERT stops the loop at the first parse result that differs, so the rows after it go
        // unchecked in that run.
        ASSERT_EQ(ParseUnitCommandWords(c.command, c.args, &o, &error), c.parse)
            << line << ": " << error;
        if (c.parse == UnitCommandParse::Read) {
            EXPECT_EQ(o.devices, c.devices) << line;
        }
        if (c.parse == UnitCommandParse::Refused) {
            // The expected reason is matched as a substring, so the parser's message may say more
            // around it.
            EXPECT_NE(error.find(c.error), std::string::npos) << line << ": " << error;
        }
    }
    // ParseUnitCommand returns a bool rather than the three-way result. This check shows that "-y"
    // sets the yes flag, which the loop never inspects.
    UnitCommandOptions o;
    std::string error;
    ASSERT_TRUE(ParseUnitCommand(UnitCommand::Update, {"--device", "A", "-y"}, &o, &error));
    EXPECT_TRUE(o.yes);
}

// Each row runs the built reflasher-cli as its own process through RunProgram. No simulator or
// unit is involved, and every refusal row expects exit code 2.
struct LineCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* out;     // what standard output starts with
    const char* absent;  // what the output must not hold ("" for no check)
    const char* err;     // part of standard error; "" for none at all
};

class CliCommandLine : public testing::TestWithParam<LineCase> {};

TEST_P(CliCommandLine, AnswersWithoutAUnit) {
    const LineCase& c = GetParam();
    // If the limit passes, finish kills the child, and exitCode becomes -1, which no row expects.
    const ProcessOutput run = RunProgram(REFLASHER_CLI, c.args, kRunLimitMs);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    // rfind with position 0 is a starts-with test. Rows with out "" pass it for any output,
    // including none.
    EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << run.out;
    // Only the first character is tested, so "" skips the check.
    if (*c.absent) {
        EXPECT_EQ(run.out.find(c.absent), std::string::npos) << run.out;
    }
    if (*c.err) {
        // The text is looked for first, so an empty standard error fails here. The newline test
        // alone would not catch it: for an empty string, size() - 1 wraps to npos, the same value
        // find returns when nothing is found.
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        // One line, for a script's log.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    } else {
        // Rows with no expected error demand that nothing at all reached standard error, so help
        // must be printed only on standard output.
        EXPECT_EQ(run.err, "");
    }
}

// The last argument names each instance after row.name. Names must therefore stay unique and use
// only letters, digits and underscores, as googletest requires for parameter names.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, CliCommandLine,
    testing::Values(
        LineCase{"ProgramHelp", {"-h"}, 0, "Usage: reflasher-cli COMMAND", "", ""},
        LineCase{"UpdateHelp", {"update", "--help"}, 0, "Usage: reflasher-cli update", "", ""},
        // A command's help shows only what that command takes.
        LineCase{"QueryHelp",
                 {"query", "--device", "A", "-h"},
                 0,
                 "Usage: reflasher-cli query",
                 "--factory-defaults",
                 ""},
        LineCase{"InfoHelp", {"info", "--help"}, 0, "Usage: reflasher-cli info", "", ""},
        LineCase{"InfoJson",
                 {"info", "--json"},
                 0,
                 "{\"event\":\"info\",\"schema\":1,\"model\":\"",
                 "Model:",
                 ""},
        LineCase{"InfoBogus", {"info", "--bogus"}, 2, "", "", "unexpected argument '--bogus'"},
        LineCase{"HistoryHelp", {"history", "-h"}, 0, "Usage: reflasher-cli history", "", ""},
        LineCase{"HistoryBogus",
                 {"history", "--device=A", "--bogus"},
                 2,
                 "",
                 "",
                 "unexpected argument '--bogus' for history"},
        LineCase{"DiscoverHelp", {"discover", "-h"}, 0, "Usage: reflasher-cli discover", "", ""},
        LineCase{"DiscoverBogus",
                 {"discover", "--seconds=1", "--bogus"},
                 2,
                 "",
                 "",
                 "unexpected argument '--bogus' for discover"},
        LineCase{"LoginHelp", {"login", "--help"}, 0, "Usage: reflasher-cli login", "", ""},
        LineCase{"DomainsBogus",
                 {"domains", "--ddm=ddm.example", "--user", "ops", "--bogus"},
                 2,
                 "",
                 "",
                 "unexpected argument '--bogus' for domains"},
        LineCase{
            "NetworksHelp", {"networks", "--help"}, 0, "Usage: reflasher-cli networks", "", ""},
        LineCase{"SelectNetworkTwoNames",
                 {"select-network", "eth0", "eth1"},
                 2,
                 "",
                 "",
                 "unexpected argument 'eth1' for select-network"},
        LineCase{"UpdateOptionForExit",
                 {"exit-bootload", "--device=A", "--factory-defaults"},
                 2,
                 "",
                 "",
                 "unexpected argument '--factory-defaults' for exit-bootload"},
        // Typed text in a refusal is shown with its control characters escaped, once.
        LineCase{"TypedTextEscapedInARefusal",
                 {"update", "--device=A", "-y", "--ddm", "bad\x1b[2J:"},
                 2,
                 "",
                 "",
                 "bad Domain Manager address 'bad\\x1B[2J:'"},
        LineCase{"TypedTextEscapedInALoginRefusal",
                 {"domains", "--ddm", "x\x1b:", "--user", "ops"},
                 2,
                 "",
                 "",
                 "bad Domain Manager address 'x\\x1B:'"},
        LineCase{"UnknownAfterValue",
                 {"update", "--device=A", "-y", "--fast"},
                 2,
                 "",
                 "",
                 "unexpected argument '--fast' for update"}),
    [](const testing::TestParamInfo<LineCase>& row) { return std::string(row.param.name); });

}  // namespace
