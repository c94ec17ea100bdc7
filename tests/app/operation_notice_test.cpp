// What the desktop is told when an operation ends while the window is in the background.
#include "app/operation_notice.h"

#include <gtest/gtest.h>

namespace {

TEST(OperationNotice, SaysWhichUnitWhichOperationAndHowItEnded) {
    const struct {
        const char* operation;
        const char* outcome;
        std::u16string summary;
        std::u16string body;
    } cases[] = {
        {"update", "success", u"Update succeeded", u"TKM1-A: the update is done."},
        {"update", "no-response", u"Update failed", u"TKM1-A: the unit did not answer."},
        {"update", "update-failed", u"Update failed",
         u"TKM1-A: the update failed; see the window."},
        {"enter-bootload", "success", u"Enter Bootload succeeded",
         u"TKM1-A: the unit is in bootload mode."},
        {"exit-bootload", "bootload-failed", u"Exit Bootload failed",
         u"TKM1-A: the unit did not change its mode; see the window."},
    };
    for (const auto& c : cases) {
        const OperationNotice notice = FinishedOperationNotice(c.operation, "TKM1-A", c.outcome);
        EXPECT_EQ(notice.summary, c.summary) << c.operation << " " << c.outcome;
        EXPECT_EQ(notice.body, c.body) << c.operation << " " << c.outcome;
    }
    // A name from the network keeps its letters and loses its line breaks.
    EXPECT_EQ(FinishedOperationNotice("update", "B\xC3\xBChne\nX", "success").body,
              u"Bühne\\x0AX: the update is done.");
}

}  // namespace
