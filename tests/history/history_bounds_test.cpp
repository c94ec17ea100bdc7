// The history never holds up what it records: a lock held elsewhere, a FIFO or a device in the
// file's place, a full disk and a cut-off last line each cost at most the line, never a wait
// without end or a damaged file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "history/history_file.h"
#include "history_sample.h"

namespace {

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `body` in a child process that the system ends after `seconds`, so a call that blocks
// for good fails the test instead of hanging it. The child's exit code: what `body` returned,
// or -1 when it had to be killed.
int InChildWithin(unsigned seconds, const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(seconds);
        _exit(body());
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class HistoryBounds : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "reflasher-bounds-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        path = folder + "/history.jsonl";
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + folder + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::string folder;
    std::string path;
};

TEST_F(HistoryBounds, ALockHeldElsewhereCostsTheLineAfterTheBoundNotAWaitWithoutEnd) {
    std::string error;
    ASSERT_TRUE(AppendHistory(path, Sample("FIRST"), &error)) << error;
    // Another process's lock: a second open file description conflicts like one.
    const int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(AppendHistory(path, Sample("SECOND"), &error, std::chrono::milliseconds(150)));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(150)) << "gave up before the bound";
    EXPECT_LT(waited, std::chrono::seconds(2));
    EXPECT_NE(error.find("locked"), std::string::npos) << error;
    // Let go within the bound: the line goes in.
    close(holder);
    EXPECT_TRUE(AppendHistory(path, Sample("THIRD"), &error, std::chrono::milliseconds(150)))
        << error;
    std::istringstream in(Contents(path));
    const HistoryRead read = ReadHistory(in);
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.entries[1].device, "THIRD");
}

TEST_F(HistoryBounds, NothingButARegularFileIsWrittenOrRead) {
    // A FIFO with a reader would take the line (and one without would block a plain open).
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string error;
    EXPECT_FALSE(AppendHistory(path, Sample("A"), &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    char byte;
    EXPECT_LE(read(reader, &byte, 1), 0) << "a line went into the FIFO";
    close(reader);

    // Reading: a FIFO nobody writes to blocks a plain open for good.
    EXPECT_EQ(InChildWithin(5,
                            [&] {
                                HistoryRead read;
                                std::string why;
                                return !ReadHistoryFile(path, &read, &why) &&
                                               why.find("not a regular file") != std::string::npos
                                           ? 0
                                           : 1;
                            }),
              0);

    // A link to a device.
    const std::string link = folder + "/full.jsonl";
    ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
    error.clear();
    EXPECT_FALSE(AppendHistory(link, Sample("A"), &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    HistoryRead read;
    EXPECT_FALSE(ReadHistoryFile(link, &read, &error));

    // No file yet: an empty history, not an error.
    EXPECT_TRUE(ReadHistoryFile(folder + "/none.jsonl", &read, &error));
    EXPECT_FALSE(read.found);
    EXPECT_TRUE(read.entries.empty());
}

TEST_F(HistoryBounds, ALastLineWithoutItsBreakDoesNotSwallowTheNextEntry) {
    std::string error;
    ASSERT_TRUE(AppendHistory(path, Sample("FIRST"), &error)) << error;
    std::ofstream(path, std::ios::app) << "{\"cut off";
    ASSERT_TRUE(AppendHistory(path, Sample("NEXT"), &error)) << error;
    HistoryRead read;
    ASSERT_TRUE(ReadHistoryFile(path, &read, &error)) << error;
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.entries[1].device, "NEXT");
    EXPECT_EQ(read.damagedLine, 2u);
    EXPECT_EQ(read.linesSkipped, 1u);
}

TEST_F(HistoryBounds, AnAppendCutShortByAFullDiskLeavesNoPartialLine) {
    std::string error;
    ASSERT_TRUE(AppendHistory(path, Sample("FIRST"), &error)) << error;
    const std::string before = Contents(path);
    // In a child of its own: the file size limit makes the disk "full" a few bytes on, so the
    // write takes part of the line and no more.
    const int appended = InChildWithin(5, [&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{before.size() + 20, before.size() + 20};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        std::string why;
        return AppendHistory(path, Sample("SECOND"), &why) ? 1 : 0;
    });
    EXPECT_EQ(appended, 0) << "the append should have failed";
    EXPECT_EQ(Contents(path), before) << "a partial line stayed behind";
    // The next append, with room again, is a whole line after the first.
    ASSERT_TRUE(AppendHistory(path, Sample("THIRD"), &error)) << error;
    HistoryRead read;
    ASSERT_TRUE(ReadHistoryFile(path, &read, &error)) << error;
    EXPECT_EQ(read.damagedLine, 0u);
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.entries[1].device, "THIRD");
}

}  // namespace
