/*
 * Tests the LoadableText driver, which calls Reset once and then ConsumeLine for each line of text
 * from memory, a resource or a file. A load returns 0 as soon as Reset or any ConsumeLine returns
 * 0, and lines after a refusal are not delivered. LineRecorder keeps every line it gets, so a test
 * can see exactly how the text was split.
 */
#include "package/loadable_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "test_text.h"

namespace {

// Records every line it is handed; can refuse the n-th line or the reset.
class LineRecorder : public LoadableText {
  public:
    // Refuses the line whose 1-based number equals refuseAt; -1 refuses none.
    int ConsumeLine(const char16_t* line) override {
        lines.emplace_back(line);
        return static_cast<int>(lines.size()) != refuseAt;
    }
    int Reset() override {
        ++resets;
        return resetResult;
    }
    std::vector<std::u16string> lines;
    int refuseAt = -1;
    int resets = 0;
    int resetResult = 1;
};

TEST(LoadableText, AbortsWhenConsumeLineRefuses) {
    LineRecorder r;
    r.refuseAt = 2;
    EXPECT_EQ(LoadText(r, "a\r\nb\r\nc\r\n"), 0);
    // The refused second line was delivered; the third never is.
    EXPECT_EQ(r.lines.size(), 2u);
}

TEST(LoadableText, FailedResetLoadsNothing) {
    LineRecorder r;
    r.resetResult = 0;
    EXPECT_EQ(LoadText(r, "a\r\n"), 0);
    EXPECT_TRUE(r.lines.empty());
}

TEST(LoadableText, MissingResourceFailsAfterReset) {
    LineRecorder r;
    EXPECT_EQ(r.LoadFromResource("NOPE", "PROPERTIES"), 0);
    // Reset still runs once before the missing resource fails the load.
    EXPECT_EQ(r.resets, 1);
    EXPECT_TRUE(r.lines.empty());
}

TEST(LoadableText, NonAsciiBytesNeverLostOrOverread) {
    LineRecorder r;
    // Under the C locale these bytes cannot be converted; each is kept as its own character.
    const std::string bytes("\xC3\xA9\xFF\r\n", 5);
    ASSERT_EQ(LoadText(r, bytes), 1);
    ASSERT_EQ(r.lines.size(), 1u);
    // Three bytes give three UTF-16 units.
    EXPECT_EQ(r.lines[0].size(), 3u);
}

TEST(LoadableText, FileLoadSplitsLongLinesAndKeepsLineFeed) {
    const std::string path = testing::TempDir() + "loadable_text_test.txt";
    {
        std::ofstream f(path, std::ios::binary);
        f << "first\r\n\n" << std::string(1030, 'x') << "\nlast";
    }
    LineRecorder r;
    ASSERT_EQ(r.LoadFromFile(path.c_str()), 1);
    // CR LF becomes one line feed; the 1030-character run is split into 1022 units and then 8 plus
    // the line feed; the final "last" arrives without a line end.
    ASSERT_EQ(r.lines.size(), 4u);
    EXPECT_EQ(r.lines[0], u"first\n");
    EXPECT_EQ(r.lines[1], std::u16string(1022, u'x'));
    EXPECT_EQ(r.lines[2], std::u16string(8, u'x') + u"\n");
    EXPECT_EQ(r.lines[3], u"last");
    std::remove(path.c_str());
    EXPECT_EQ(r.LoadFromFile(path.c_str()), 0) << "a file that cannot be opened";
}

}  // namespace
