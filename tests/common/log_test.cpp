/*
 * Checks the log's threshold, its formatting and its sink. SetLogLevel lets through only the
 * chosen level and more severe ones, and a sink gets each line without its trailing newline, cut
 * at 1023 characters. Without a sink, Error lines go to standard error. Lines from concurrent
 * threads must arrive whole. LogTest puts back a null sink and the Error level after each test, so
 * the next test starts from the defaults.
 */
#include "common/log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Collected {
    // Level and text of each line in arrival order. The vector has no lock of its own.
    std::vector<std::pair<LogLevel, std::string>> lines;
};

// Sink callback; user is the Collected passed to SetLogSink.
void Collect(LogLevel level, const char* line, void* user) {
    static_cast<Collected*>(user)->lines.emplace_back(level, line);
}

// Restores the log as the program starts with it.
class LogTest : public testing::Test {
  protected:
    void TearDown() override {
        SetLogSink(nullptr, nullptr);
        // Error is the level the program starts with, as the first test checks.
        SetLogLevel(LogLevel::Error);
    }
};

TEST_F(LogTest, OnlyErrorsPassUntilAFrontAsksForMore) {
    EXPECT_EQ(GetLogLevel(), LogLevel::Error) << "quiet by default";
    struct Case {
        LogLevel chosen;
        std::vector<std::string> passing;
    };
    // Each chosen level passes itself and every more severe level, in the order they were logged.
    const Case cases[] = {
        {LogLevel::Error, {"e"}},
        {LogLevel::Warning, {"e", "w"}},
        {LogLevel::Info, {"e", "w", "i"}},
        {LogLevel::Debug, {"e", "w", "i", "d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.chosen));
        Collected collected;
        SetLogSink(&Collect, &collected);
        SetLogLevel(c.chosen);
        Log(LogLevel::Error, "e");
        Log(LogLevel::Warning, "w");
        Log(LogLevel::Info, "i");
        Log(LogLevel::Debug, "d");
        std::vector<std::string> texts;
        for (const auto& [level, text] : collected.lines) texts.push_back(text);
        EXPECT_EQ(texts, c.passing);
    }
}

TEST_F(LogTest, LinesArriveWholeWithoutTheirNewline) {
    Collected collected;
    SetLogSink(&Collect, &collected);
    SetLogLevel(LogLevel::Debug);
    // The format's own trailing newline is dropped, so the sink sees "op: 3 items".
    Log(LogLevel::Warning, "%s: %d items\n", "op", 3);
    Log(LogLevel::Info, "plain");
    Log(LogLevel::Info, "%s", std::string(2000, 'x').c_str());
    ASSERT_EQ(collected.lines.size(), 3u);
    EXPECT_EQ(collected.lines[0],
              (std::pair<LogLevel, std::string>{LogLevel::Warning, "op: 3 items"}));
    EXPECT_EQ(collected.lines[1].second, "plain");
    // 2000 characters arrive as 1023.
    EXPECT_EQ(collected.lines[2].second, std::string(1023, 'x')) << "cut, not overrun";
}

TEST_F(LogTest, WithoutASinkErrorsGoToStandardErrorAndNothingElse) {
    testing::internal::CaptureStderr();
    Log(LogLevel::Info, "not shown");
    Log(LogLevel::Error, "shown");
    // With no sink set, the Info line is filtered out at the default level and the Error line
    // reaches stderr with a newline added.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "shown\n");
}

TEST_F(LogTest, LinesOfSeveralThreadsNeverMix) {
    Collected collected;
    SetLogSink(&Collect, &collected);
    SetLogLevel(LogLevel::Info);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) Log(LogLevel::Info, "thread %d line %d", t, i);
        });
    for (auto& thread : threads) thread.join();
    // Four threads write 200 lines each into a vector with no lock of its own, so getting all 800,
    // each starting "thread ", depends on the log calling the sink one line at a time.
    ASSERT_EQ(collected.lines.size(), 800u) << "the sink is called under the log's lock";
    for (const auto& [level, text] : collected.lines) EXPECT_EQ(text.rfind("thread ", 0), 0u);
}

}  // namespace
