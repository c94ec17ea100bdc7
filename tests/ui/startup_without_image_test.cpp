// A build whose release holds no image refuses to start: one box, exit code 1, no window.
#include <gtest/gtest.h>

#include <QApplication>

#include "gui_support.h"
#include "ui/startup.h"

namespace {

TEST(StartupWithoutImage, ShowsTheNoHexFileBoxAndEndsWithOne) {
    TestApplication();
    ScriptedPrompts prompts;
    EXPECT_EQ(RunDesktop(&prompts), 1);
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text, UpdaterProperties.GetText(u"error-message.NoHexFile"));
    EXPECT_FALSE(prompts.asked[0].text.empty());
    EXPECT_EQ(prompts.asked[0].caption, u"Error");
    EXPECT_EQ(prompts.asked[0].icon, PromptIcon::Error);
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

}  // namespace
