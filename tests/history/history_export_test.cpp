// What the history window shows beyond the file's own text: local times, a filter by device
// and the export of the rows shown.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "history/history_table.h"

namespace {

// Runs `body` with the process's time zone set to `zone` (POSIX form), then restores it.
template <class Body>
void InZone(const char* zone, Body body) {
    // getenv's pointer may not survive the setenv below, so the old value is copied into a string
    // first. The null check keeps an unset TZ apart from an empty one, so the restore can unset it
    // again rather than leave it empty.
    const char* saved = std::getenv("TZ");
    const std::string before = saved ? saved : "";
    setenv("TZ", zone, 1);
    // tzset makes the C library read TZ again. Without it, local-time conversion could keep using
    // the zone it loaded earlier.
    tzset();
    body();
    if (saved)
        setenv("TZ", before.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(HistoryTimes, StoredInUtcShownInLocalTime) {
    // In the POSIX form the offset is west-positive, so "XYZ-2" is two hours ahead of UTC.
    // 21:55:32Z shows as 23:55:32, and 23:30 on 31 December rolls over to 01:30 on 1 January of
    // the next year.
    InZone("XYZ-2", [] {
        EXPECT_EQ(HistoryLocalTime("2026-12-12T21:55:32Z"), "2026-12-12 23:55:32");
        EXPECT_EQ(HistoryLocalTime("2026-12-31T23:30:00Z"), "2027-01-01 01:30:00");
        // Not a time this program wrote: shown as it is.
        for (const char* odd : {"", "yesterday", "2026-12-12T21:55:32", "2026-12-12T21:55:32Zx",
                                "2026-12-12T21:55:32+01:00"})
            EXPECT_EQ(HistoryLocalTime(odd), odd);
        HistoryRead read;
        HistoryEntry e;
        e.time = "2026-12-12T21:55:32Z";
        e.device = "TKM1-A";
        e.operation = "update";
        e.outcome = "success";
        read.entries = {e};
        // Column 0 of each table row is the time, shown in local time just as HistoryLocalTime
        // gives it.
        EXPECT_EQ(BuildHistoryTable(read, "/h", true).rows[0][0], "2026-12-12 23:55:32");
    });
}

// All entries share one time, so row order follows only the order given. Only "TKM1-B" gets
// defaults restored and a domain holding a comma, which the CSV test uses for its quoting case.
HistoryTable TableOf(std::vector<std::string> devices) {
    HistoryRead read;
    for (const std::string& device : devices) {
        HistoryEntry e;
        e.time = "2026-12-12T21:00:00Z";
        e.device = device;
        e.operation = "update";
        e.outcome = "success";
        e.factoryDefaults = device == "TKM1-B";
        e.domain = device == "TKM1-B" ? "Stage, left" : "";
        read.entries.push_back(e);
    }
    return BuildHistoryTable(read, "/h", true);
}

TEST(HistoryTableExtras, FilterByDeviceIgnoresCase) {
    const HistoryTable table = TableOf({"TKM1-A", "tkm1-b", "Stage-Left"});
    // Rows come in the reverse of the order given: Stage-Left, tkm1-b, TKM1-A. So "left" matches
    // row 0 only, "TKM1-B" matches the lower-case row 1, and an empty filter matches every row.
    const std::pair<const char*, std::vector<bool>> cases[] = {
        {"", {true, true, true}},           {"tkm1", {false, true, true}},
        {"TKM1-B", {false, true, false}},   {"left", {true, false, false}},
        {"nothing", {false, false, false}},
    };
    for (const auto& [filter, expected] : cases)
        for (std::size_t r = 0; r < table.rows.size(); ++r)
            EXPECT_EQ(HistoryRowMatches(table.rows[r], filter), expected[r])
                << filter << " row " << r;
}

TEST(HistoryTableExtras, CsvQuotesWhatItMustAndDefusesFormulas) {
    const HistoryTable table = TableOf({"TKM1-A", "TKM1-B", "=HYPERLINK(\"x\")", "@SUM"});
    // Newest first: rows 0..3 are @SUM, =HYPERLINK, TKM1-B, TKM1-A.
    const std::string csv = HistoryCsv(table, {0, 1, 2});
    // A cell starting with '@' or '=' gets a leading apostrophe. A cell holding a quote or a comma
    // is wrapped in double quotes, with inner quotes doubled. Empty fields print as "-", and lines
    // end in CRLF. Row 3 is not among the indexes passed, so it does not appear.
    EXPECT_EQ(csv,
              "Time,Device,Operation,Outcome,Cause,Before,After,Release,Defaults,Domain,Records,"
              "Seconds,Host\r\n" +
                  table.rows[0][0] + ",'@SUM,update,success,-,-,-,-,-,-,0,0.0,-\r\n" +
                  table.rows[1][0] +
                  ",\"'=HYPERLINK(\"\"x\"\")\",update,success,-,-,-,-,-,-,0,0.0,-\r\n" +
                  table.rows[2][0] +
                  ",TKM1-B,update,success,-,-,-,-,restored,\"Stage, left\",0,0.0,-\r\n");
    // With no rows chosen, the export is the header line alone, CRLF included.
    EXPECT_EQ(HistoryCsv(table, {}), csv.substr(0, csv.find("\r\n") + 2));
}

}  // namespace
