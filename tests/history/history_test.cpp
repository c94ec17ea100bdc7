// The history file: its lines, reading a damaged file, appending from many processes at once,
// and printing names that came from the network.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "history/history_file.h"
#include "history/history_table.h"
#include "history_sample.h"
#include "tests/fuzz_mutations.h"

// Declared here so the mutation test below can call the fuzz entry directly, with no fuzzing
// engine.
int FuzzHistoryEntry(const std::uint8_t* data, std::size_t size);

namespace {

// A folder of this test alone, removed with everything in it at the end.
class HistoryFolder : public testing::Test {
  protected:
    // mkdtemp fills in the XXXXXX in place and creates a folder with a unique name, so each test
    // gets its own history path.
    void SetUp() override {
        std::string pattern = testing::TempDir() + "reflasher-history-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        // Removes the folder and everything in it; a failing command fails the test.
        const std::string command = "rm -rf '" + folder + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::string folder;
};

TEST(HistoryEntry, LinesRoundTripAndBadLinesAreRefused) {
    const HistoryEntry e = Sample("TKM1-A");
    const std::string line = EncodeHistoryEntry(e);
    // The file holds one entry per line, so an encoded entry may hold no raw newline.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    HistoryEntry back;
    ASSERT_TRUE(DecodeHistoryEntry(line, &back)) << line;
    EXPECT_EQ(back.device, "TKM1-A");
    EXPECT_EQ(back.beforeApplication, "Not found");
    EXPECT_EQ(back.afterApplication, "1.2");
    EXPECT_EQ(back.recordsSent, 6249);
    EXPECT_DOUBLE_EQ(back.seconds, 7.5);
    EXPECT_EQ(back.host, "bench-3");
    EXPECT_EQ(back.cause, "");
    // An empty cause is left out of the line, not written as an empty member.
    EXPECT_EQ(line.find("\"cause\""), std::string::npos) << "no cause, no member";

    // The cause goes in and comes back; a line written before there was one still reads.
    HistoryEntry failed = Sample("TKM1-A");
    failed.outcome = "link-lost";
    failed.cause = "ddm-link-lost";
    ASSERT_TRUE(DecodeHistoryEntry(EncodeHistoryEntry(failed), &back));
    EXPECT_EQ(back.cause, "ddm-link-lost");
    // This line has no cause member at all and still decodes, with an empty cause.
    ASSERT_TRUE(DecodeHistoryEntry(
        "{\"time\":\"2026-01-02T03:04:05Z\",\"device\":\"OLD\",\"operation\":\"update\","
        "\"outcome\":\"success\",\"records_sent\":1,\"seconds\":2,\"exit_code\":0}",
        &back));
    EXPECT_EQ(back.device, "OLD");
    EXPECT_EQ(back.cause, "");

    // A name with control characters, a byte that is not UTF-8 and a NUL still makes one valid
    // line.
    const HistoryEntry odd = Sample(std::string("A\nB\x1b[2J\xff", 9));
    const std::string oddLine = EncodeHistoryEntry(odd);
    EXPECT_EQ(oddLine.find('\n'), std::string::npos);
    EXPECT_EQ(oddLine.find('\x1b'), std::string::npos);
    ASSERT_TRUE(DecodeHistoryEntry(oddLine, &back)) << oddLine;
    // Decoding gives back the newline and ESC as they were. The invalid byte 0xFF and the NUL come
    // back as the literal texts "\xFF" and "\x00", so encoding replaced them.
    EXPECT_EQ(back.device, "A\nB\x1b[2J\\xFF\\x00");

    // Fields left empty still make a line that reads back.
    ASSERT_TRUE(DecodeHistoryEntry(EncodeHistoryEntry(HistoryEntry{}), &back));
    EXPECT_EQ(back.device, "");

    // Refused in turn: an empty line, a non-object, a missing outcome, a numeric device, an exit
    // code given as text, an exit code of 999, a repeated key and a numeric cause.
    const char* bad[] = {
        "",
        "[]",
        "{\"time\":\"t\",\"device\":\"A\",\"operation\":\"update\"}",  // no outcome
        "{\"time\":\"t\",\"device\":7,\"operation\":\"update\",\"outcome\":\"success\"}",
        "{\"time\":\"t\",\"device\":\"A\",\"operation\":\"update\",\"outcome\":\"success\","
        "\"exit_code\":\"0\"}",
        "{\"time\":\"t\",\"device\":\"A\",\"operation\":\"update\",\"outcome\":\"success\","
        "\"exit_code\":999}",
        "{\"time\":\"t\",\"device\":\"A\",\"device\":\"B\",\"operation\":\"u\",\"outcome\":\"s\"}",
        "{\"time\":\"t\",\"device\":\"A\",\"operation\":\"u\",\"outcome\":\"s\",\"cause\":1}",
    };
    for (const char* text : bad) EXPECT_FALSE(DecodeHistoryEntry(text, &back)) << text;
}

TEST(HistoryEntry, PrintableTextEscapesWhatATerminalWouldObey) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"TKM1-A", "TKM1-A"},
        {"Bühne links", "Bühne links"},
        {"a\tb\nc\rd", "a\\x09b\\x0Ac\\x0Dd"},
        {"\x1b]0;title\x07", "\\x1B]0;title\\x07"},
        {"del\x7f", "del\\x7F"},
        {"c1\xc2\x9b", "c1\\xC2\\x9B"},      // CSI as a C1 control
        {"bad\xff\xc3", "bad\\xFF\\xC3"},    // not UTF-8, and cut off
        {"over\xc0\xaf", "over\\xC0\\xAF"},  // overlong '/'
        {"back\\x41", "back\\x5Cx41"},       // a backslash cannot fake an escape
        {"snow\xe2\x98\x83", "snow\xe2\x98\x83"},
    };
    // Tab, newline, CR, ESC, DEL, the C1 control U+009B and each invalid, cut-off or overlong
    // UTF-8 byte all become \xNN. A backslash becomes \x5C, so an input "\x41" cannot pass for an
    // escape. Valid multibyte text such as ü or ☃ stays as it is.
    for (const auto& c : cases) EXPECT_EQ(PrintableText(c.in), c.out) << c.in;
}

TEST(HistoryRead, SkipsTheDamageAndSaysWhere) {
    // good ends with its line break but cut does not, so appending cut models a last line that was
    // never finished.
    const std::string good = EncodeHistoryEntry(Sample("A")) + "\n";
    const std::string cut = EncodeHistoryEntry(Sample("B"));
    const struct {
        const char* what;
        std::string text;
        std::size_t entries;
        std::size_t damaged;
        std::size_t skipped;
    } cases[] = {
        {"empty", "", 0, 0, 0},
        {"whole", good + good, 2, 0, 0},
        {"last line cut off", good + cut.substr(0, cut.size() / 2), 1, 2, 1},
        {"last line without its break", good + cut, 1, 2, 1},
        // Every append starts a line of its own: what follows a damaged line is read.
        {"garbage in the middle", good + "not json\n" + good + good, 3, 2, 1},
        {"two damaged lines", "x\n" + good + "y\n" + good, 2, 1, 2},
        {"binary", good + std::string("\0\xff\n", 3), 1, 2, 1},
        {"overlong line", good + std::string(kMaxHistoryLineBytes + 1, 'x') + "\n", 1, 2, 1},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        const HistoryRead read = ReadHistory(in);
        EXPECT_EQ(read.entries.size(), c.entries) << c.what;
        EXPECT_EQ(read.damagedLine, c.damaged) << c.what;
        EXPECT_EQ(read.linesSkipped, c.skipped) << c.what;
    }
}

TEST(HistoryPathTest, FollowsTheStateFolderRules) {
    const char* savedState = std::getenv("XDG_STATE_HOME");
    const char* savedHome = std::getenv("HOME");
    const std::string state = savedState ? savedState : "";
    const std::string home = savedHome ? savedHome : "";
    // XDG_STATE_HOME counts only when it is absolute; "relative" falls back to HOME/.local/state.
    // With neither variable set, the path is empty.
    setenv("HOME", "/home/tech", 1);
    setenv("XDG_STATE_HOME", "/var/state", 1);
    EXPECT_EQ(HistoryPath(), "/var/state/reflasher/history.jsonl");
    setenv("XDG_STATE_HOME", "relative", 1);
    EXPECT_EQ(HistoryPath(), "/home/tech/.local/state/reflasher/history.jsonl");
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(HistoryPath(), "/home/tech/.local/state/reflasher/history.jsonl");
    unsetenv("HOME");
    EXPECT_EQ(HistoryPath(), "");
    // Each variable is restored only if it was set at the start; one that was unset then is left
    // unset, as the test ends.
    if (savedState) setenv("XDG_STATE_HOME", state.c_str(), 1);
    if (savedHome) setenv("HOME", home.c_str(), 1);
}

TEST_F(HistoryFolder, ProcessesAppendingAtOnceLoseAndMixNoLine) {
    // The state/reflasher folders do not exist yet, so the first append must create them.
    const std::string path = folder + "/state/reflasher/history.jsonl";
    constexpr int kProcesses = 8;
    constexpr int kLines = 50;
    std::vector<pid_t> children;
    // Eight processes each append 50 lines with names over 2000 bytes. If two appends were
    // interleaved, reading back could not give 400 entries, 400 distinct names and no damaged
    // line.
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < kLines; ++i) {
                std::string error;
                // Long names make the lines big enough to be split, were they written in parts.
                if (!AppendHistory(path,
                                   Sample(std::to_string(p) + "-" + std::to_string(i) +
                                          std::string(2000, 'x')),
                                   &error))
                    _exit(1);
            }
            // _exit skips the atexit handlers and stdio buffers the child inherited from the test
            // process.
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::ifstream in(path);
    const HistoryRead read = ReadHistory(in);
    EXPECT_EQ(read.damagedLine, 0u);
    std::set<std::string> names;
    for (const HistoryEntry& e : read.entries) names.insert(e.device);
    EXPECT_EQ(read.entries.size(), std::size_t{kProcesses * kLines});
    EXPECT_EQ(names.size(), std::size_t{kProcesses * kLines});
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The file must be created with mode 0600, whatever the umask allows.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the history is the user's own";
}

TEST_F(HistoryFolder, AFileThatCannotBeWrittenIsAnErrorNotACrash) {
    std::string error;
    // The state folder is a file: no folder can be made below it.
    const std::string blocker = folder + "/blocker";
    std::ofstream(blocker) << "x";
    // The error text has to name the path that blocks creating the folder.
    EXPECT_FALSE(AppendHistory(blocker + "/reflasher/history.jsonl", Sample("A"), &error));
    EXPECT_NE(error.find("blocker"), std::string::npos) << error;
    error.clear();
    // The history is a folder.
    ASSERT_EQ(mkdir((folder + "/history.jsonl").c_str(), 0700), 0);
    EXPECT_FALSE(AppendHistory(folder + "/history.jsonl", Sample("A"), &error));
    EXPECT_FALSE(error.empty());
    error.clear();
    // An empty path is refused with an error message, not a crash.
    EXPECT_FALSE(AppendHistory("", Sample("A"), &error));
    EXPECT_FALSE(error.empty());
}

TEST(HistoryEntryFuzz, MutatedLinesDecodeOrAreRefused) {
    const std::vector<FuzzBytes> seeds = {FuzzBytesOf(EncodeHistoryEntry(Sample("TKM1-A")))};
    // The unmutated seed must decode and encode back the same (return 1). The replay then adds one
    // run per prefix, seed size plus one, on top of the 3000 mutants, hence more than 3000 runs.
    EXPECT_EQ(FuzzHistoryEntry(seeds[0].data(), seeds[0].size()), 1);
    EXPECT_GT(ReplayMutations(seeds, 3000,
                              [](const FuzzBytes& b) { FuzzHistoryEntry(b.data(), b.size()); }),
              3000u);
}

}  // namespace

namespace {

TEST(HistoryTableTest, NewestFirstPrintableAndSaysWhatWasRead) {
    HistoryRead read;
    // The second entry is the newest, so it becomes row 0. Its device and cause carry ESC, and its
    // before state is cleared.
    read.entries = {Sample("FIRST"), Sample("EVIL\x1b[2J")};
    read.entries[1].cause = "login-refused\x1b";
    read.entries[1].beforeMode.clear();
    read.entries[1].beforeApplication.clear();
    read.damagedLine = 3;
    read.linesSkipped = 2;
    const HistoryTable table = BuildHistoryTable(read, "/home/t/h.jsonl", true);
    ASSERT_EQ(table.rows.size(), 2u);
    for (const auto& row : table.rows) EXPECT_EQ(row.size(), table.headers.size());
    EXPECT_EQ(table.rows[0][1], "EVIL\\x1B[2J");
    EXPECT_EQ(table.headers[4], "Cause");
    EXPECT_EQ(table.rows[0][4], "login-refused\\x1B");
    // An empty before state prints as a dash. A full one, as in row 1, is the mode and the
    // application joined by a space.
    EXPECT_EQ(table.rows[0][5], "-") << "an unknown state is a dash";
    EXPECT_EQ(table.rows[1][1], "FIRST");
    EXPECT_EQ(table.rows[1][4], "-") << "no cause";
    EXPECT_EQ(table.rows[1][5], "bootloader Not found");
    EXPECT_EQ(table.rows[1][6], "application 1.2");
    EXPECT_EQ(table.status,
              "2 operations in /home/t/h.jsonl. The file is damaged at line 3; 2 damaged lines "
              "not shown.");

    // With a path but no entries, the status says nothing is recorded yet. With an empty path, as
    // HistoryPath returns when neither variable is set, it names both variables.
    EXPECT_EQ(BuildHistoryTable({}, "/h", false).status, "No operations recorded yet (/h).");
    EXPECT_EQ(BuildHistoryTable({}, "", false).status,
              "No history: neither XDG_STATE_HOME nor HOME is set.");
}

}  // namespace
