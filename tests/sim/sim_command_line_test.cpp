// reflasher-sim's command line: how option words are spelt and read, in order, by one table
// per service, and what the program refuses (exit 2, one line on standard error naming it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "sim/app/sim_options.h"

namespace {

using Words = std::vector<std::string>;

// Two groups that share "--unit", as the announcing and the hosting service do; every value
// taken is noted as "name=value", and the value "bad" is refused.
class Table {
  public:
    // Both groups list --unit, so one --unit word runs both notes, in group order. The callbacks
    // capture this, so the Table must outlive the groups it returns.
    std::vector<SimOptionGroup> groups() {
        return {{"",
                 {{"--port", "N", "a port", note("port")},
                  {"--unit", "NAME", "a unit", note("unit")},
                  {"--quiet", "", "no log", note("quiet")}}},
                {"More:",
                 {{"--unit", "NAME", "", note("also-unit")},
                  {"--unit-model", "TEXT", "the latest unit's model", note("model")}}}};
    }
    Words seen;

  private:
    // Each callback either records "name=value" in seen or, for the value "bad", sets the error
    // instead. A switch receives an empty value, which is why it is recorded as "quiet=".
    std::function<void(const std::string&, std::string&)> note(const char* name) {
        return [this, name](const std::string& value, std::string& error) {
            if (value == "bad")
                error = std::string(name) + ": bad value 'bad'";
            else
                seen.push_back(std::string(name) + "=" + value);
        };
    }
};

// One reading: the words, the expected outcome, the notes in the order taken, and the refusal
// line, which is empty for success.
struct WordsRow {
    const char* name;
    Words args;
    SimArgs result;
    Words seen = {};         // what the table took, in order (when it ran)
    std::string error = {};  // the refusal's line
};

class SimArgsWords : public ::testing::TestWithParam<WordsRow> {};

TEST_P(SimArgsWords, AreReadInOrderOrRefusedWithOneLine) {
    const WordsRow& row = GetParam();
    Table table;
    // The error starts as "stale" so that a reader which leaves it untouched fails: successful
    // rows expect an empty string.
    std::string error = "stale";
    EXPECT_EQ(ReadSimArgs(row.args, table.groups(), &error), row.result);
    EXPECT_EQ(error, row.error);
    // seen is compared only on Run, because a refused reading may already have noted the words
    // before the bad one.
    if (row.result == SimArgs::Run) {
        EXPECT_EQ(table.seen, row.seen);
    }
}

// In "--port --quiet", --quiet becomes the port's value: a word after an option that needs a value
// is taken even if it starts with dashes. A bare "--" ends the options, and any word after it is
// stray. Help wins even after other options. Names must match whole, so "--unit-mod" is not
// "--unit-model".
const WordsRow kWordsRows[] = {
    {.name = "ValueAfterASpaceOrAnEqualsSign",
     .args = {"--port", "1", "--port=2"},
     .result = SimArgs::Run,
     .seen = {"port=1", "port=2"}},
    {.name = "OrderKeptAcrossOptionsAndSharedNames",
     .args = {"--unit", "a", "--unit-model", "m", "--quiet", "--unit=b", "--unit-model=n"},
     .result = SimArgs::Run,
     .seen = {"unit=a", "also-unit=a", "model=m", "quiet=", "unit=b", "also-unit=b", "model=n"}},
    {.name = "RepeatedSwitch",
     .args = {"--quiet", "--quiet"},
     .result = SimArgs::Run,
     .seen = {"quiet=", "quiet="}},
    {.name = "ValueThatLooksLikeAnOption",
     .args = {"--unit", "-x", "--port", "--quiet"},
     .result = SimArgs::Run,
     .seen = {"unit=-x", "also-unit=-x", "port=--quiet"}},
    {.name = "DoubleDashEndsTheOptions",
     .args = {"--port", "1", "--"},
     .result = SimArgs::Run,
     .seen = {"port=1"}},
    {.name = "Nothing", .args = {}, .result = SimArgs::Run},
    {.name = "ShortHelp", .args = {"-h"}, .result = SimArgs::Help},
    {.name = "HelpAmongOthers", .args = {"--port", "1", "--help"}, .result = SimArgs::Help},
    {.name = "UnknownOption",
     .args = {"--port", "1", "--nope"},
     .result = SimArgs::Refused,
     .error = "unknown option '--nope'"},
    {.name = "NoPrefixMatching",
     .args = {"--unit-mod", "m"},
     .result = SimArgs::Refused,
     .error = "unknown option '--unit-mod'"},
    {.name = "MissingValue",
     .args = {"--port"},
     .result = SimArgs::Refused,
     .error = "--port needs a value"},
    {.name = "SwitchGivenAValue",
     .args = {"--quiet=no"},
     .result = SimArgs::Refused,
     .error = "--quiet takes no value"},
    {.name = "BadValue",
     .args = {"--port=bad"},
     .result = SimArgs::Refused,
     .error = "port: bad value 'bad'"},
    {.name = "StrayWord",
     .args = {"--port", "1", "word"},
     .result = SimArgs::Refused,
     .error = "unexpected argument 'word'"},
    {.name = "WordAfterDoubleDash",
     .args = {"--", "--port", "1"},
     .result = SimArgs::Refused,
     .error = "unexpected argument '--port'"},
};

// Rows are named by their name field, so a failure shows which spelling broke.
INSTANTIATE_TEST_SUITE_P(Spellings, SimArgsWords, ::testing::ValuesIn(kWordsRows),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SimArgsHelp, ShowsEachShownOptionOnceWithItsValueAndHelp) {
    Table table;
    const std::string help = SimOptionsHelp(table.groups());
    // An option with a value shows that value after one space; a switch shows only its name.
    EXPECT_NE(help.find("  --port N"), std::string::npos) << help;
    EXPECT_NE(help.find("  --quiet "), std::string::npos) << help;
    // The second group's heading is indented two spaces and its options four.
    EXPECT_NE(help.find("  More:\n    --unit-model TEXT"), std::string::npos) << help;
    // The shared name is shown where its help is, once.
    EXPECT_EQ(help.find("--unit NAME"), help.rfind("--unit NAME")) << help;
    // Every line, headings included, must contain a double space. The loop stops at the last
    // newline, so any text after it is not checked.
    for (std::size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos;
         start = end + 1)
        EXPECT_NE(help.substr(start, end - start).find("  "), std::string::npos)
            << "no gap between an option and its help: " << help.substr(start, end - start);
}

// The program with its output in pipes and its input from /dev/null.
class Sim {
  public:
    // If either pipe cannot be made, the object stays empty: no child, and both descriptors -1.
    explicit Sim(const Words& args) {
        int outPipe[2], errPipe[2];
        // O_CLOEXEC keeps the original pipe descriptors out of the executed program. The dup2
        // copies on 0, 1 and 2 are not close-on-exec, so they survive execv.
        if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            const int devNull = open("/dev/null", O_RDONLY);
            dup2(devNull, 0);
            dup2(outPipe[1], 1);
            dup2(errPipe[1], 2);
            std::vector<char*> argv{const_cast<char*>(REFLASHER_SIM)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(REFLASHER_SIM, argv.data());
            // Reached only when execv fails; _exit ends the child without running the parent's
            // exit handlers.
            _exit(127);
        }
        // The parent closes its write ends so that reads see end of file once the child's copies
        // are gone.
        close(outPipe[1]);
        close(errPipe[1]);
        fds_[0] = outPipe[0];
        fds_[1] = errPipe[0];
    }
    // A child still running is killed and then reaped. finish sets pid_ to -1 after its own
    // waitpid, so that child is not waited for twice.
    ~Sim() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }

    // Reads until standard output holds `text` or both pipes end; at most 10 s.
    bool readUntil(const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Stops as soon as the text is in out, or when both pipes have ended.
        while (out.find(text) == std::string::npos && (fds_[0] >= 0 || fds_[1] >= 0)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            // The remaining time is recomputed on every pass, so the 10 s bound holds across many
            // polls.
            if (left <= 0) return false;
            pollfd p[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
            if (poll(p, 2, static_cast<int>(left)) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (p[i].revents == 0) continue;
                char buffer[4096];
                // End of file or an error closes that pipe and marks it -1. That drops it from the
                // loop condition, and poll ignores negative descriptors.
                const ssize_t n = read(fds_[i], buffer, sizeof buffer);
                if (n > 0) {
                    (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
                } else {
                    close(fds_[i]);
                    fds_[i] = -1;
                }
            }
        }
        return out.find(text) != std::string::npos;
    }
    // Its exit code once its output has ended (-1: it did not end by itself in time).
    int finish() {
        // Waits for a NUL byte that the output is not expected to hold, so readUntil reads until
        // both pipes end or time runs out. If a NUL is found or a pipe is still open, the answer
        // is -1 without waiting on the child, and the destructor kills it.
        if (readUntil(std::string(1, '\0')) || fds_[0] >= 0 || fds_[1] >= 0) return -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        // A child ended by a signal also gives -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Used to send SIGTERM to the running child.
    void signal(int number) { kill(pid_, number); }

    std::string out, err;

  private:
    pid_t pid_ = -1;
    int fds_[2] = {-1, -1};
};

// named is text that the single error line must contain.
struct RefusalRow {
    const char* name;
    Words args;
    const char* named;  // what the line names
};

class SimRefuses : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(SimRefuses, WithExitTwoAndOneLineNamingTheWord) {
    Sim sim(GetParam().args);
    EXPECT_EQ(sim.finish(), 2);
    // Nothing on standard output shows that no service started before the refusal.
    EXPECT_EQ(sim.out, "");  // nothing started
    EXPECT_EQ(sim.err.rfind("reflasher-sim: ", 0), 0u) << sim.err;
    // The only newline is the last character, so the error is exactly one line.
    EXPECT_EQ(sim.err.find('\n'), sim.err.size() - 1) << sim.err;
    EXPECT_NE(sim.err.find(GetParam().named), std::string::npos) << sim.err;
}

// The cases cover three kinds of refusal. Some are word checks: an unknown name, a missing value,
// a switch given a value. Some come from an option's own reader: port ranges, non-numbers, fault
// names. Others are order rules: unit settings before any --unit, and --unit without a mode. In
// "--quiet --restart-down" the switch takes no value, so --restart-down is the last word and lacks
// its own.
INSTANTIATE_TEST_SUITE_P(
    Words, SimRefuses,
    ::testing::Values(
        RefusalRow{"UnknownOption", {"--conmon-prot", "0"}, "--conmon-prot"},
        RefusalRow{"PortOutOfRange", {"--conmon-port=65536"}, "65536"},
        RefusalRow{"ManagerPortNotANumber", {"--manager-port", "x"}, "'x'"},
        RefusalRow{"UnitSettingBeforeAnyUnit", {"--unit-erase-ms", "5"}, "--unit-erase-ms"},
        RefusalRow{"UnitWithoutMode", {"--unit", "TKM1-A"}, "--unit"},
        RefusalRow{"DropAnswersNeitherNumberNorAll", {"--drop-answers", "some"}, "'some'"},
        RefusalRow{"AdvertisePortOutOfRange", {"--advertise-port=70000"}, "--advertise-port"},
        RefusalRow{"UnknownDomainManagerFault", {"--ddm-fault", "nope"}, "nope"},
        RefusalRow{"MissingValue", {"--quiet", "--restart-down"}, "--restart-down"},
        RefusalRow{"SwitchWithValue", {"--quiet=yes"}, "--quiet"},
        RefusalRow{"WordAfterDoubleDash", {"--quiet", "--", "extra"}, "extra"}),
    [](const auto& row) { return std::string(row.param.name); });

// Help asked for after a real option still wins, for both spellings.
TEST(SimCommandLine, HelpGoesToStandardOutputWithExitZero) {
    for (const char* ask : {"-h", "--help"}) {
        Sim sim({"--conmon-port", "0", ask});
        EXPECT_EQ(sim.finish(), 0) << ask;
        EXPECT_EQ(sim.err, "");
        EXPECT_EQ(sim.out.rfind("usage: reflasher-sim", 0), 0u) << sim.out;
        // Options in the first group are indented two spaces and grouped ones four. The --unit
        // line shows its value form and ends right after it.
        for (const char* line : {"  --conmon-port N ", "  --unit NAME:bootloader|application\n",
                                 "    --manager-port P ", "    --ddm-fault NAME "})
            EXPECT_NE(sim.out.find(line), std::string::npos) << line;
    }
}

// The "=" spelling reaches the services: free ports rather than the defaults, and the unit.
TEST(SimCommandLine, RunsWithOptionsSpeltWithEqualsSigns) {
    // Both ports are given as 0 in the "=" form, and a final "--" with nothing after it is
    // accepted.
    Sim sim({"--conmon-port=0", "--manager-port=0", "--quiet", "--unit=TKM1-Eq:application",
             "--unit-app-version=2.5", "--"});
    // Waits up to 10 s for the start line before checking what was printed.
    ASSERT_TRUE(sim.readUntil("manager service on")) << sim.out << sim.err;
    EXPECT_EQ(sim.out.find("127.0.0.1:18900"), std::string::npos) << sim.out;
    EXPECT_EQ(sim.out.find("127.0.0.1:18850"), std::string::npos) << sim.out;
    EXPECT_NE(sim.out.find("unit TKM1-Eq in its application"), std::string::npos) << sim.out;
    // SIGTERM must end the program with exit 0.
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.finish(), 0) << sim.err;
}

}  // namespace
