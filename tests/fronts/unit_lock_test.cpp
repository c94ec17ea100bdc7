// One operation at a time on a unit: the second taker is refused at once, letter case does not
// make another unit, a holder's death frees the unit, and a descriptor handed down can only
// ever stand for the unit whose lock it is.
#include "fronts/unit_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

class UnitLockTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "reflasher-locks-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base = pattern;
        folder = base + "/run/reflasher/units";
    }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + base + "'").c_str()), 0); }
    std::string base;
    std::string folder;
};

TEST(UnitLockName, FoldsLetterCaseAndKeepsEveryOtherByteApart) {
    const struct {
        const char* device;
        const char* file;
    } cases[] = {
        {"TKM1-Stage_A", "tkm1-stage_a.lock"},
        {"tkm1-stage_a", "tkm1-stage_a.lock"},
        {"../x", "%2E%2E%2Fx.lock"},  // never a path
        {"a b", "a%20b.lock"},
        {"B\xC3\xBChne", "b%C3%BChne.lock"},  // UTF-8 bytes, not folded
        {"%41", "%2541.lock"},                // a percent sign cannot fake another name
    };
    for (const auto& c : cases) EXPECT_EQ(UnitLockFileName(c.device), c.file) << c.device;
    EXPECT_TRUE(SameUnitName("U1", "u1"));
    EXPECT_FALSE(SameUnitName("U1", "U11"));
    EXPECT_FALSE(SameUnitName("%41", "A"));
}

TEST_F(UnitLockTest, TheSecondTakerIsRefusedAtOnceUntilTheFirstLetsGo) {
    UnitLock first = UnitLock::Take("Stage-A", "update", folder);
    ASSERT_TRUE(first.held()) << first.error();
    const auto start = std::chrono::steady_clock::now();
    // Another letter case is the same unit.
    const UnitLock second = UnitLock::Take("stage-a", "enter-bootload", folder);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_TRUE(second.busy());
    EXPECT_EQ(second.fd(), -1);
    EXPECT_EQ(second.holder(), "process " + std::to_string(getpid()) + ", update");
    EXPECT_EQ(UnitBusyMessage("stage-a", second),
              "stage-a is busy: another reflasher on this computer is working on it (process " +
                  std::to_string(getpid()) +
                  ", update). Nothing was sent to it; try again when that has ended.");
    // Another unit is not held up.
    EXPECT_TRUE(UnitLock::Take("Stage-B", "update", folder).held());

    first.release();
    UnitLock again = UnitLock::Take("STAGE-A", "exit-bootload", folder);
    EXPECT_TRUE(again.held());
    // Moving hands the lock on without letting go of it.
    UnitLock moved = std::move(again);
    EXPECT_TRUE(moved.held());
    EXPECT_TRUE(UnitLock::Take("Stage-A", "update", folder).busy());
}

// Queries only read a unit: they go together, but never beside an operation that changes it.
TEST_F(UnitLockTest, QueriesShareTheUnitAndNeverGoBesideAChange) {
    using Use = UnitLock::Use;
    UnitLock query = UnitLock::Take("Stage-A", "query", folder, Use::Shared);
    ASSERT_TRUE(query.held()) << query.error();
    EXPECT_TRUE(UnitLock::Take("stage-a", "query", folder, Use::Shared).held());
    const UnitLock update = UnitLock::Take("STAGE-A", "update", folder);
    EXPECT_TRUE(update.busy());
    EXPECT_EQ(update.holder(), "process " + std::to_string(getpid()) + ", query");

    query.release();
    UnitLock change = UnitLock::Take("Stage-A", "update", folder);
    ASSERT_TRUE(change.held());
    EXPECT_TRUE(UnitLock::Take("Stage-A", "query", folder, Use::Shared).busy());
    // A query handed the update's lock stays inside it, and leaves it exclusive.
    const UnitLock child = UnitLock::Adopt(change.fd(), "stage-a", "query", folder);
    EXPECT_TRUE(child.held());
    EXPECT_TRUE(UnitLock::Take("Stage-A", "query", folder, Use::Shared).busy());
}

TEST_F(UnitLockTest, AHolderThatDiesFreesTheUnit) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UnitLock lock = UnitLock::Take("U1", "update", folder);
        const char state = lock.held() ? 'h' : 'x';
        if (write(ready[1], &state, 1) != 1) _exit(1);
        pause();  // until killed: it never lets go itself
        _exit(0);
    }
    close(ready[1]);
    char state = 0;
    ASSERT_EQ(read(ready[0], &state, 1), 1);
    close(ready[0]);
    ASSERT_EQ(state, 'h');
    const UnitLock whileAlive = UnitLock::Take("u1", "update", folder);
    EXPECT_TRUE(whileAlive.busy());
    EXPECT_EQ(whileAlive.holder(), "process " + std::to_string(child) + ", update");
    ASSERT_EQ(kill(child, SIGKILL), 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    // Its file stays behind, with its holder's words in it: a stale file is taken all the same.
    EXPECT_TRUE(UnitLock::Take("U1", "update", folder).held());
}

TEST_F(UnitLockTest, AHandedDownDescriptorStandsOnlyForItsOwnUnit) {
    UnitLock parentA = UnitLock::Take("A", "update", folder);
    UnitLock parentB = UnitLock::Take("B", "update", folder);
    ASSERT_TRUE(parentA.held() && parentB.held());
    // The child's side of the hand-down: the descriptor of A's lock adopts A.
    const UnitLock adopted = UnitLock::Adopt(parentA.fd(), "a", "update", folder);
    EXPECT_TRUE(adopted.held());
    EXPECT_NE(adopted.fd(), parentA.fd()) << "the adopted lock has a descriptor of its own";
    // B's descriptor (or none, or a stranger's file) cannot let anyone onto A while A is held:
    // the fall-back is an ordinary attempt, refused.
    EXPECT_TRUE(UnitLock::Adopt(parentB.fd(), "A", "update", folder).busy());
    EXPECT_TRUE(UnitLock::Adopt(-1, "A", "update", folder).busy());
    const int stranger = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_TRUE(UnitLock::Adopt(stranger, "A", "update", folder).busy());
    close(stranger);
    // B's descriptor for a free unit C is no hand-down either, but C is free: taken afresh.
    const UnitLock c = UnitLock::Adopt(parentB.fd(), "C", "update", folder);
    EXPECT_TRUE(c.held());
    EXPECT_TRUE(UnitLock::Take("C", "update", folder).busy());
}

TEST_F(UnitLockTest, NoUsableLockFileIsSaidAndNeverWaitedOn) {
    // The folder cannot be made: its place is taken by a file.
    ASSERT_EQ(
        std::system(("mkdir -p '" + base + "/run' && touch '" + base + "/run/reflasher'").c_str()),
        0);
    UnitLock noFolder = UnitLock::Take("U1", "update", folder);
    EXPECT_EQ(noFolder.state(), UnitLock::State::Unavailable);
    EXPECT_NE(noFolder.error().find("reflasher"), std::string::npos) << noFolder.error();

    // A FIFO where the lock file belongs would block a plain open until a writer came.
    const std::string other = base + "/other";
    ASSERT_EQ(std::system(("mkdir -p '" + other + "'").c_str()), 0);
    ASSERT_EQ(mkfifo((other + "/u1.lock").c_str(), 0600), 0);
    UnitLock fifo = UnitLock::Take("U1", "update", other);
    EXPECT_EQ(fifo.state(), UnitLock::State::Unavailable);
    EXPECT_NE(fifo.error().find("not a regular file"), std::string::npos) << fifo.error();
    // A link is not followed.
    ASSERT_EQ(symlink("/dev/null", (other + "/u2.lock").c_str()), 0);
    EXPECT_EQ(UnitLock::Take("U2", "update", other).state(), UnitLock::State::Unavailable);
}

TEST(UnitLockFolderTest, PrefersTheRuntimeFolderThenTheStateFolder) {
    const char* names[] = {"XDG_RUNTIME_DIR", "XDG_STATE_HOME", "HOME"};
    std::string saved[3];
    bool had[3];
    for (int i = 0; i < 3; ++i) {
        const char* value = std::getenv(names[i]);
        had[i] = value != nullptr;
        if (value) saved[i] = value;
    }
    setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    setenv("XDG_STATE_HOME", "/var/state", 1);
    setenv("HOME", "/home/tech", 1);
    EXPECT_EQ(UnitLockFolder(), "/run/user/1000/reflasher/units");
    setenv("XDG_RUNTIME_DIR", "relative", 1);
    EXPECT_EQ(UnitLockFolder(), "/var/state/reflasher/units");
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(UnitLockFolder(), "/home/tech/.local/state/reflasher/units");
    unsetenv("HOME");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(UnitLockFolder(), "");
    EXPECT_EQ(UnitLock::Take("U1", "update").state(), UnitLock::State::Unavailable);
    for (int i = 0; i < 3; ++i) {
        if (had[i])
            setenv(names[i], saved[i].c_str(), 1);
        else
            unsetenv(names[i]);
    }
}

}  // namespace
