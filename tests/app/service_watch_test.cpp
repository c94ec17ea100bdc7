// The status line's watch of the local services, with a scripted look at the ConMon service.
#include "app/service_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "messages/window_message_ids.h"

namespace {

class ServiceWatchTest : public testing::Test {
  protected:
    // The probe answers from `answers` (the last one again when they run out).
    std::u16string probe() {
        std::lock_guard lock(mutex);
        ++looks;
        std::u16string answer = answers.front();
        if (answers.size() > 1) answers.pop_front();
        return answer;
    }
    void changed() {
        std::lock_guard lock(mutex);
        ++changes;
        wake.notify_all();
    }
    // Waits (bounded) until the line has changed `count` times in all.
    bool waitForChanges(int count) {
        std::unique_lock lock(mutex);
        return wake.wait_for(lock, std::chrono::seconds(10), [&] { return changes >= count; });
    }
    int lookCount() {
        std::lock_guard lock(mutex);
        return looks;
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::u16string> answers;
    int looks = 0;
    int changes = 0;
};

TEST_F(ServiceWatchTest, SaysWhichServiceDoesNotAnswerUntilItDoes) {
    answers = {u"ConMon silent", u""};
    ServiceWatch watch([this] { return probe(); }, [this] { changed(); });
    EXPECT_EQ(watch.text(), u"");

    watch.look();
    ASSERT_TRUE(waitForChanges(1));
    EXPECT_EQ(watch.text(), u"ConMon silent");

    // Without the ConMon service nothing works: its problem comes before the manager's.
    watch.setManagerAnswers(false);
    EXPECT_EQ(watch.text(), u"ConMon silent");
    watch.onReport(WindowMessage(UM_QUERY_DONE));   // still silent: no change
    watch.onReport(WindowMessage(UM_NO_RESPONSE));  // now it answers
    ASSERT_TRUE(waitForChanges(3));
    EXPECT_EQ(watch.text(), u"The ConMon manager service does not answer: no network list.");

    watch.setManagerAnswers(true);
    EXPECT_EQ(watch.text(), u"");
}

TEST_F(ServiceWatchTest, LooksAgainByItselfWhileTheServiceIsSilent) {
    answers = {u"ConMon silent", u"ConMon silent", u"ConMon silent", u""};
    ServiceWatch watch([this] { return probe(); }, [this] { changed(); },
                       std::chrono::milliseconds(20));
    watch.look();
    ASSERT_TRUE(waitForChanges(1));
    EXPECT_EQ(watch.text(), u"ConMon silent");
    // No report, no request: the line clears once the service answers.
    ASSERT_TRUE(waitForChanges(2));
    EXPECT_EQ(watch.text(), u"");
    EXPECT_EQ(lookCount(), 4);
}

TEST_F(ServiceWatchTest, LooksOnlyAfterReportsThatMayMeanNoUnit) {
    answers = {u""};
    ServiceWatch watch([this] { return probe(); }, [this] { changed(); });
    const std::pair<std::uint32_t, bool> reports[] = {
        {UM_QUERY_DONE, true},         {UM_NO_RESPONSE, true},    {UM_APPLICATION_VERSION, false},
        {UM_PROGRESS_POSITION, false}, {UM_ENABLE_UPDATE, false}, {UM_UPDATE_SUCCEEDED, false},
        {UM_WRONG_RESPONSE, false},  // the unit answered: the service is there
    };
    for (const auto& [id, mayMeanNoUnit] : reports)
        EXPECT_EQ(watch.onReport(WindowMessage(id)), mayMeanNoUnit) << WindowMessageName(id);
}

}  // namespace
