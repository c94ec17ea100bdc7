// What the end-to-end tests of reflasher-cli share: a simulator on free ports, the CLI run
// against it, its JSON lines read back, and files of their own that they remove again.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "cli/json_events.h"

inline constexpr int kRunLimitMs = 30000;

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The processes whose parent is `parent`.
inline std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (!proc) return children;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        // "pid (name) state ppid ...": the name may hold anything, so read after its last ')'.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        if (rest >> state >> ppid && ppid == parent) children.push_back(pid);
    }
    closedir(proc);
    return children;
}

inline std::vector<DecodedEvent> Events(const std::string& out) {
    std::vector<DecodedEvent> events;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) events.push_back(DecodeEvent(line));
    return events;
}

// The result event of `device`; a failed expectation when there is not exactly one.
inline DeviceResult ResultOf(const std::vector<DecodedEvent>& events, const std::string& device) {
    DeviceResult found;
    int count = 0;
    for (const DecodedEvent& e : events)
        if (e.kind == EventKind::Result && e.device == device) {
            found = e.result;
            ++count;
        }
    EXPECT_EQ(count, 1) << "results of " << device;
    return found;
}

class CliEndToEnd : public testing::Test {
  protected:
    // Every run keeps its history in a state folder of this test alone, never the user's.
    void SetUp() override {
        state_ = TempPath("state");
        ASSERT_EQ(std::system(("rm -rf '" + state_ + "' && mkdir -p '" + state_ + "'").c_str()), 0);
        const char* saved = std::getenv("XDG_STATE_HOME");
        hadState_ = saved != nullptr;
        if (saved) savedState_ = saved;
        setenv("XDG_STATE_HOME", state_.c_str(), 1);
        // The units' locks too: tests that run at once may name their units alike, each
        // against a simulator of its own.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        hadRuntime_ = runtime != nullptr;
        if (runtime) savedRuntime_ = runtime;
        setenv("XDG_RUNTIME_DIR", state_.c_str(), 1);
    }

    void StartSim(const std::vector<std::string>& units) { ASSERT_TRUE(sim.start(units)); }

    ProcessOutput Cli(std::vector<std::string> args) {
        args.push_back("--conmon-port");
        args.push_back(sim.port());
        return RunProgram(REFLASHER_CLI, args, kRunLimitMs);
    }

    // A file of this test alone, also when the plain and the sanitizer builds run at once;
    // removed when the test ends.
    std::string TempPath(const std::string& file) {
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            if (c == '/') c = '_';
        temps_.push_back(testing::TempDir() + "reflasher-cli-" + std::to_string(getpid()) + "-" +
                         name + "-" + file);
        return temps_.back();
    }

    void TearDown() override {
        sim.stop();  // it writes its files when it stops
        for (const std::string& path : temps_) unlink(path.c_str());
        if (hadState_)
            setenv("XDG_STATE_HOME", savedState_.c_str(), 1);
        else
            unsetenv("XDG_STATE_HOME");
        if (hadRuntime_)
            setenv("XDG_RUNTIME_DIR", savedRuntime_.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(std::system(("rm -rf '" + state_ + "'").c_str()), 0);
    }

    SimProcess sim;
    std::string state_;  // XDG_STATE_HOME of the runs

  private:
    bool hadState_ = false;
    std::string savedState_;
    bool hadRuntime_ = false;
    std::string savedRuntime_;
    std::vector<std::string> temps_;
};
