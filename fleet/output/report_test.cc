/*
 * Pins the exact text of the fleet's report lines, console lines, summary and progress, and how
 * the report file is opened, appended to and locked. One helper builds a finished load, the other
 * judges it and wraps it as an outcome; tests then alter single fields and compare the text. The
 * fixture fixes the time zone because start times print in local time. Where a whole line is
 * compared, key order and spacing count too.
 */
#include "fleet/output/report.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "fleet/output/console.h"
#include "testing/test_support.h"

namespace ravlon::fleet {
namespace {

// 2026-12-18 09:21:21 UTC
constexpr int64_t kStart = 1797585681000;

// The verdict is taken here, from `o.last`, since `load` has been moved from by then. A test that
// wants another verdict must change the load before passing it in.
TerminalOutcome outcome(const char* name, int tries, LoadTry load) {
  TerminalOutcome o;
  o.name = name;
  o.tries = tries;
  o.last = std::move(load);
  o.judgement = judgeLoad(o.last);
  o.final = true;
  return o;
}

LoadTry finished(int code, const std::string& result, std::optional<int32_t> status) {
  LoadTry load;
  load.startMillis = kStart;
  load.durationMillis = 1234;
  load.exited = true;
  load.exitCode = code;
  load.resultLine = result;
  load.outputTail = result + "\n";
  load.after.found = true;
  load.after.loadStatus = status;
  // Copied once the fields of `after` are set, so the two row reads differ only in `columns`. A
  // later change to `after`, as in KilledLoad, leaves `before` as it was.
  load.before = load.after;
  load.before.columns = {std::string("old")};
  return load;
}

class FleetReport : public ::testing::Test {
 protected:
  // In POSIX notation CET-1 is one hour east of UTC with no daylight rule, so kStart prints as
  // 10:21:21+01:00 on every machine. tzset makes the C library take up the changed variable.
  void SetUp() override {
    ::setenv("TZ", "CET-1", 1);
    ::tzset();
  }
  void TearDown() override {
    ::unsetenv("TZ");
    ::tzset();
  }
};

TEST_F(FleetReport, LoadedTerminal) {
  // 1234 ms print as 1.234 s. The output is empty although the load's tail holds the result line;
  // the failed terminal in the next test carries its tail.
  EXPECT_EQ(reportLine(outcome("127.0.0.1", 1, finished(0, "200 gespeichert", std::nullopt))),
            "{\"terminal\":\"127.0.0.1\",\"outcome\":\"loaded\",\"tries\":1,\"attempt\":1,"
            "\"start\":\"2026-12-18T10:21:21.000+01:00\",\"duration\":1.234,\"exit\":0,"
            "\"signal\":null,\"result\":\"200 gespeichert\",\"row_status\":null,"
            "\"row_active\":false,\"found_active\":null,\"reason\":\"\",\"output\":\"\"}\r\n");
}

TEST_F(FleetReport, FailedTerminalWithLatin1AndControlsInItsReply) {
  const TerminalOutcome o = outcome(
      "pforte-s\xFC"
      "d",
      3, finished(0, "551 CRC \xFC\x1B[2J\"", 551));
  EXPECT_EQ(
      reportLine(o),
      "{\"terminal\":\"pforte-s\xC3\xBC"
      "d\",\"outcome\":\"failed\",\"tries\":3,\"attempt\":1,"
      "\"start\":\"2026-12-18T10:21:21.000+01:00\",\"duration\":1.234,\"exit\":0,"
      "\"signal\":null,\"result\":\"551 CRC \xC3\xBC\\u001B[2J\\\"\",\"row_status\":551,"
      "\"row_active\":false,\"found_active\":null,\"reason\":\"exit 0, result line \\\"551 CRC "
      "\xC3\xBC\\u001B[2J\\\"\\\", row status 551 (the terminal's reply code)\","
      "\"output\":\"551 CRC \xC3\xBC\\u001B[2J\\\"\\u000A\"}\r\n");
}

TEST_F(FleetReport, TerminalNeverStarted) {
  TerminalOutcome o;
  o.name = "t9";
  EXPECT_EQ(
      reportLine(o),
      "{\"terminal\":\"t9\",\"outcome\":\"not started\",\"tries\":0,\"attempt\":1,\"start\":null,"
      "\"duration\":null,\"exit\":null,\"signal\":null,\"result\":null,"
      "\"row_status\":null,\"row_active\":null,\"found_active\":null,\"reason\":\"\","
      "\"output\":\"\"}\r\n");
}

TEST_F(FleetReport, RowNotReadAfterTheLoad) {
  LoadTry load = finished(0, "200 gespeichert", std::nullopt);
  // Without the row, exit 0 and the 200 reply still suffice for loaded. But row_active turns from
  // false to null, and the line gains row_confirmed and row_read_status.
  load.after = RowRead{};
  load.after.queryStatus = -3113;
  const TerminalOutcome o = outcome("t1", 1, load);
  EXPECT_EQ(outcomeName(o), std::string("loaded"));
  EXPECT_EQ(reportLine(o),
            "{\"terminal\":\"t1\",\"outcome\":\"loaded\",\"tries\":1,\"attempt\":1,"
            "\"start\":\"2026-12-18T10:21:21.000+01:00\",\"duration\":1.234,\"exit\":0,"
            "\"signal\":null,\"result\":\"200 gespeichert\",\"row_status\":null,"
            "\"row_active\":null,\"row_confirmed\":false,\"row_read_status\":-3113,"
            "\"found_active\":null,\"reason\":\"\",\"output\":\"\"}\r\n");
  // Not started, or left running: no row was to be read.
  TerminalOutcome never;
  never.name = "t2";
  never.last.after.queryStatus = -3113;
  EXPECT_EQ(reportLine(never).find("row_confirmed"), std::string::npos);
}

TEST_F(FleetReport, KilledLoad) {
  LoadTry load = finished(0, "", std::nullopt);
  // exitCode is still 0 from the helper, yet exit must print as null, because a process ended by a
  // signal has no exit code.
  load.exited = false;
  load.signal = 9;
  load.after.active = true;
  const std::string line = reportLine(outcome("t1", 1, load));
  EXPECT_NE(line.find("\"exit\":null,\"signal\":9,"), std::string::npos) << line;
  EXPECT_NE(line.find("\"row_active\":true,"), std::string::npos) << line;
}

TEST_F(FleetReport, FileIsEmptiedAndWrittenLineByLine) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::writeFile(dir.file("r.json"), "an older report\r\n"));
  ReportFile report;
  ASSERT_TRUE(report.open(dir.file("r.json")).ok());
  EXPECT_TRUE(report.write("a\r\n"));
  EXPECT_TRUE(report.write("b\r\n"));
  // Read while `report` is still open, so both writes must have reached the file without a close.
  EXPECT_EQ(testing::readFile(dir.file("r.json")), "a\r\nb\r\n");
}

// The report is opened as the log is: whoever may write its folder cannot
// make the fleet overwrite another file or hang before the first load.
TEST_F(FleetReport, FileRefusesWhatIsNoReportOfItsOwn) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::writeFile(dir.file("target"), "keep\n"));
  ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
  // Opening a FIFO for writing normally blocks until a reader comes, so a plain open would hang
  // the test here.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* reason;
  } cases[] = {
      {"link", "a symbolic link; name the file itself"},
      {"dangling", "a symbolic link; name the file itself"},
      {"fifo", "not a regular file"},
      {".", "not a regular file"},
      {"missing/r.json", "its folder does not exist"},
  };
  for (const Case& c : cases) {
    ReportFile report;
    const Status status = report.open(dir.file(c.name));
    EXPECT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.reason(), c.reason) << c.name;
    EXPECT_FALSE(report.isOpen()) << c.name;
  }
  EXPECT_EQ(testing::readFile(dir.file("target")), "keep\n");
  EXPECT_FALSE(testing::fileExists(dir.file("nowhere")));
}

TEST_F(FleetReport, TriesCountEveryAttemptOfTheNight) {
  TerminalOutcome o = outcome("t1", 1, finished(0, "", 10061));
  o.earlierTries = 4;
  o.attempt = 3;
  const std::string line = reportLine(o);
  EXPECT_NE(line.find(",\"tries\":5,\"attempt\":3,"), std::string::npos) << line;
}

// Each attempt of the night appends to the night's report; a line that a
// killed fleet left without its end goes before the next line is written.
TEST_F(FleetReport, AppendingKeepsTheNightAndCutsATornLine) {
  // A line is whole once it ends in a line feed, so "b\n" stays while "b\r" is cut. The cut goes
  // back to just after the last line feed, or to an empty file when there is none.
  const struct {
    const char* what;
    std::optional<std::string> before;
    bool cut;
    std::string after;
  } cases[] = {
      {"a new report", std::nullopt, false, "x\r\n"},
      {"an empty report", "", false, "x\r\n"},
      {"whole lines", "a\r\nb\n", false, "a\r\nb\nx\r\n"},
      {"a torn last line", "a\r\n{\"terminal\":\"t", true, "a\r\nx\r\n"},
      {"a torn line alone", "{\"term", true, "x\r\n"},
      {"a line end cut before its LF", "a\r\nb\r", true, "a\r\nx\r\n"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    if (c.before) {
      ASSERT_TRUE(testing::writeFile(dir.file("night.json"), *c.before));
    }
    ReportFile report;
    std::string text;
    ASSERT_TRUE(report.openForAppending(dir.file("night.json"), 1 << 20, text).ok()) << c.what;
    EXPECT_EQ(text, c.before.value_or("")) << c.what;
    // Starts as the opposite of the expected value, so the check fails if cutTornLine does not set
    // it.
    bool cut = !c.cut;
    ASSERT_TRUE(report.cutTornLine(cut)) << c.what;
    EXPECT_EQ(cut, c.cut) << c.what;
    EXPECT_TRUE(report.write("x\r\n")) << c.what;
    EXPECT_EQ(testing::readFile(dir.file("night.json")), c.after) << c.what;
  }
}

TEST_F(FleetReport, SecondFleetOnOneReportIsRefusedAndChangesNothing) {
  testing::TempDir dir;
  const std::string path = dir.file("night.json");
  const std::string refused =
      "another ravlon-fleet is writing it (two fleets would mix their lines in one report)";
  {
    ReportFile first;
    std::string text;
    ASSERT_TRUE(first.openForAppending(path, 1 << 20, text).ok());
    ASSERT_TRUE(first.write("a\r\n"));
    // Both reports live in one process, so a lock owned by the process, such as a POSIX fcntl
    // record lock, would let the second one in.
    ReportFile second;
    EXPECT_EQ(second.openForAppending(path, 1 << 20, text).reason(), refused);
    // A successful open empties the file, so the refusal has to come before the emptying; the
    // content check below shows it.
    EXPECT_EQ(second.open(path).reason(), refused);
    EXPECT_FALSE(second.isOpen());
    EXPECT_EQ(testing::readFile(path), "a\r\n");
  }
  // Once the first fleet has ended, the next may write it.
  ReportFile next;
  EXPECT_TRUE(next.open(path).ok());
  EXPECT_EQ(testing::readFile(path), "");
}

TEST_F(FleetReport, AppendingRefusesAReportOverItsLimit) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::writeFile(dir.file("night.json"), std::string(100, 'a') + "\n"));
  ReportFile report;
  std::string text;
  EXPECT_EQ(report.openForAppending(dir.file("night.json"), 64, text).reason(),
            "larger than 64 bytes");
  EXPECT_EQ(text, "");
  EXPECT_FALSE(report.isOpen());
}

TEST(FleetConsole, LinesAndSummary) {
  const TerminalOutcome loaded = outcome("t1", 1, finished(0, "200 gespeichert", std::nullopt));
  const TerminalOutcome failed = outcome("t2", 2, finished(0, "", 10061));
  TerminalOutcome waiting;
  waiting.name = "t3";
  // Durations are shortened for the console: 1234 ms print as 1.2 s, 12345 ms as 12.3 s and 5 ms
  // stay milliseconds.
  EXPECT_EQ(tryLine(loaded, false), "loaded t1 (1.2 s)\n");
  EXPECT_EQ(tryLine(failed, true),
            "failed t2 (1.2 s): exit 0, result line \"\", row status 10061 (connection "
            "refused: nothing listens on port 5010), tried again later\n");
  EXPECT_EQ(summaryText({loaded, failed, waiting}, 15, 12345),
            "failed terminals:\n"
            "  t2: exit 0, result line \"\", row status 10061 (connection refused: nothing "
            "listens on port 5010) (2 tries)\n"
            "stopped by SIGTERM: no further load started, the running loads were asked to stop\n"
            "3 terminals: 1 loaded, 1 failed, 1 not started, 12.3 s\n");
  EXPECT_EQ(summaryText({}, 0, 5), "0 terminals: 0 loaded, 0 failed, 0 not started, 5 ms\n");
}

TEST(FleetConsole, RowsFoundActiveAreNamed) {
  // Being found active is a notice apart from the verdict: the terminal is listed and still
  // counted as loaded.
  TerminalOutcome active = outcome("t1", 1, finished(0, "200 gespeichert", std::nullopt));
  active.foundActiveSince = "2026-12-18 10:21:21";
  EXPECT_EQ(summaryText({active}, 0, 1000),
            "rows found active:\n"
            "  t1: found active since 2026-12-18 10:21:21: an earlier load did not end, or one "
            "is running now\n"
            "1 terminal: 1 loaded, 0 failed, 0 not started, 1.0 s\n");
  const std::string line = reportLine(active);
  EXPECT_NE(line.find(",\"found_active\":\"2026-12-18 10:21:21\","), std::string::npos) << line;
}

TEST(FleetConsole, ProgressEstimatesTheRest) {
  FleetCounts counts;
  counts.total = 40;
  counts.running = 8;
  counts.elapsedMillis = 2500;
  EXPECT_EQ(progressLine(counts), "loaded 0, failed 0, running 8 of 40, 0:02 elapsed");
  counts.loaded = 9;
  counts.failed = 1;
  // 10 of 40 have ended after 20 s, which is 2 s each; the 30 left, the 8 running among them, make
  // 60 s, shown as 1:00. With none ended, as above, there is no rate and so no estimate.
  counts.elapsedMillis = 20000;
  EXPECT_EQ(progressLine(counts),
            "loaded 9, failed 1, running 8 of 40, 0:20 elapsed, about 1:00 left");
}

}  // namespace
}  // namespace ravlon::fleet
