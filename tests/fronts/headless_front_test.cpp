/*
 * Runs each headless operation against the simulated unit from SequenceFixture and checks the
 * report lines it prints and its exit value. The `run` helper hands RunHeadless a factory that
 * opens the fixture's transport, captures its output in a string stream and splits it into
 * `lines`, which `printed` searches for an exact match. Tests that reuse the fixture clear `lines`
 * between runs, since each run appends to it. The last test drives a ReportReader directly through
 * RunReading to inspect its outcome and text.
 */
#include "fronts/headless_front.h"

#include <sstream>
#include <string>
#include <vector>

#include "fronts/report_reading.h"
#include "tests/bootloader/sequence_fixture.h"

namespace {

class HeadlessFrontTest : public SequenceFixture {
  protected:
    // The exit value is passed back unchanged: 0 when the operation succeeds, 1 for a silent unit
    // in these tests.
    int run(HeadlessOperation operation, HeadlessOptions options = {}) {
        std::ostringstream out;
        const int result = RunHeadless(
            operation, [this] { return transport(); }, options, out);
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return result;
    }
    bool printed(const std::string& line) const {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }
    std::vector<std::string> lines;
};

// The worker runs on its own thread and waits on the range it sends; the front handles it.
TEST_F(HeadlessFrontTest, UpdatePrintsEveryReportAndSucceeds) {
    HeadlessOptions options;
    options.factoryDefaults = true;
    EXPECT_EQ(run(HeadlessOperation::Update, options), 0);
    ASSERT_FALSE(lines.empty());
    // Each printed line is the report's name followed by its two parameters, e.g.
    // "UM_UPDATE_SUCCEEDED 0 0"; a text report prints its text in place of the parameters.
    EXPECT_EQ(lines.front(), "UM_PROGRESS_TEXT Progress: Initializing");
    EXPECT_TRUE(printed("UM_PROGRESS_RANGE 0 6259"));
    EXPECT_TRUE(printed("UM_PROGRESS_POSITION 6249 0"));
    EXPECT_EQ(lines.back(), "UM_UPDATE_SUCCEEDED 0 0");
    EXPECT_TRUE(unit->programmingComplete());
}

TEST_F(HeadlessFrontTest, UpdateOfASilentUnitFails) {
    UnitFaults faults;
    faults.silent = true;
    unit->setFaults(faults);
    EXPECT_EQ(run(HeadlessOperation::Update), 1);
    EXPECT_EQ(lines.back(), "UM_NO_RESPONSE 0 0");
}

TEST_F(HeadlessFrontTest, EnterBootloadRequeriesUntilTheUnitRunsItsBootloader) {
    UnitConfig config;
    config.startMode = UnitMode::Application;
    startUnit(config);
    EXPECT_EQ(run(HeadlessOperation::EnterBootload), 0);
    EXPECT_TRUE(printed("UM_ENTER_BOOTLOAD_RESULT 1 0"));
    EXPECT_TRUE(printed("UM_REQUERY_BOOTLOAD 0 0"));
    EXPECT_TRUE(printed("UM_BOOTLOADER_VERSION 256 0"));
    EXPECT_EQ(unit->stats().enterBootloads, 1u);
}

TEST_F(HeadlessFrontTest, ExitAndQuery) {
    EXPECT_EQ(run(HeadlessOperation::ExitBootload), 0);
    EXPECT_EQ(lines.back(), "UM_EXIT_BOOTLOAD_RESULT 1 0");
    lines.clear();
    EXPECT_EQ(run(HeadlessOperation::Query), 0);
    EXPECT_TRUE(printed("UM_NO_BOOTLOADER 0 0"));
    EXPECT_TRUE(printed("UM_ENABLE_ENTER_BOOTLOAD 1 0"));
    lines.clear();
    UnitFaults faults;
    faults.silent = true;
    unit->setFaults(faults);
    EXPECT_EQ(run(HeadlessOperation::Query), 1);
}

// Enter Bootload for a unit that names another model (ours as the start of a longer name
// included): refused with the query's words, and nothing is sent to restart it.
TEST_F(HeadlessFrontTest, EnterBootloadRefusesAnotherModel) {
    UnitConfig config;
    config.startMode = UnitMode::Application;
    config.modelName = "TKM-10";
    startUnit(config);
    ReportReader reader(Operation::EnterBootload);
    // The callback drops every report; only the reader's final state is checked.
    RunReading(
        reader, [this] { return transport(); }, HeadlessOptions{}, [](const WindowMessage&) {});
    EXPECT_EQ(reader.outcome(), Outcome::WrongResponse);
    EXPECT_EQ(reader.resultText(),
              u"Not a unit this build may program: it gives the model name \"TKM-10\".");
    EXPECT_EQ(unit->stats().enterBootloads, 0u);
    // The unit did answer the query and was found; it is refused only for the model it names.
    EXPECT_TRUE(reader.status().found);
}

}  // namespace
