/*
 * Checks how report text becomes lines, terminals and notes, and how times and metrics text are
 * read. The tests work on text in memory alone: they pass it to a fresh NightReports, or straight
 * to readIsoTime or readLastSuccesses, and compare the values that come out. Expected notes are
 * compared whole, so rewording a message in the reader breaks these tests.
 */
#include "fleet/output/night_reports.h"

#include <gtest/gtest.h>

namespace ravlon::fleet {
namespace {

// Builds a line with its CR LF. `more` is pasted in behind the last member, so it must begin with
// a comma. The null members matter too: they must read as missing, without a note.
std::string line(const std::string& terminal, const std::string& outcome,
                 const std::string& more = "") {
  return "{\"terminal\":\"" + terminal + "\",\"outcome\":\"" + outcome +
         "\",\"tries\":1,\"start\":\"2027-01-04T01:00:00.250+01:00\",\"duration\":1.5,"
         "\"exit\":0,\"signal\":null,\"result\":\"200 gespeichert\",\"row_status\":null,"
         "\"row_active\":false,\"found_active\":null,\"reason\":\"\",\"output\":\"\"" +
         more + "}\r\n";
}

TEST(NightReports, LaterLinesWinAcrossReportsAndAttempts) {
  NightReports reports;
  reports.read("first.json", line("t1", "failed") + line("t2", "loaded"));
  // Reports read one after another add up in the same object: t1 gets one line from the first and
  // two from this one, three in all, and keeps its place ahead of t2.
  reports.read("second.json", line("t1", "failed", ",\"attempt\":1") +
                                  line("t1", "loaded", ",\"attempt\":2,\"shard\":\"2/3\""));
  ASSERT_EQ(reports.terminals().size(), 2u);
  EXPECT_EQ(reports.terminals()[0].name, "t1");
  EXPECT_EQ(reports.terminals()[0].lines.size(), 3u);
  const NightLine& last = reports.lastLine(reports.terminals()[0]);
  EXPECT_EQ(last.outcome, LineOutcome::kLoaded);
  EXPECT_EQ(last.attempt, 2);
  EXPECT_EQ(last.shard, "2/3");
  // The report index counts from 0, the line number from 1 and afresh in each report.
  EXPECT_EQ(last.report, 1u);
  EXPECT_EQ(last.lineNumber, 2u);
  EXPECT_EQ(last.durationMillis, 1500);
  EXPECT_EQ(last.startMillis, int64_t{1799020800250});
  EXPECT_EQ(last.startOffsetMinutes, 60);
  EXPECT_TRUE(reports.notes().empty());
  EXPECT_EQ(reports.reports()[1].lines, 2u);
  EXPECT_EQ(reports.reports()[1].taken, 2u);
}

TEST(NightReports, BadLinesAreNotedNeverTakenAsLoaded) {
  std::string cut = line("t9", "loaded");
  // Drops just the CR LF. What remains is a complete JSON object saying "loaded", and it must
  // still be refused, because the missing line end alone marks it as cut short.
  cut.resize(cut.size() - 2);
  const struct {
    std::string text;
    std::string note;
    bool taken;
  } cases[] = {
      {"not json\r\n", "r, line 2: no JSON object; passed over", false},
      {"\r\n", "r, line 2: no JSON object; passed over", false},
      {"{\"terminal\":\"t2\"}\n", "r, line 2: no text \"outcome\"; passed over", false},
      {"{\"terminal\":\"\",\"outcome\":\"loaded\"}\n",
       "r, line 2: an empty terminal name; passed over", false},
      {"{\"terminal\":\"t2\",\"outcome\":\"loaded\",\"x\":[1]}\n",
       "r, line 2: a bad value of \"x\"; passed over", false},
      {"{\"terminal\":\"t2\",\"outcome\":\"loaded\"\n",
       "r, line 2: a ',' or '}' expected; passed over", false},
      {cut, "r, line 2: cut short (no line end); passed over", false},
      {"{\"terminal\":\"" + std::string((1u << 20) + 1, 'x') + "\",\"outcome\":\"loaded\"}\n",
       "r, line 2: longer than 1 MiB; passed over", false},
      {line("t2", "done"), "r, line 2: an unknown outcome \"done\"; taken as not loaded", true},
      {line("t2", "failed", ",\"attempt\":\"two\""),
       "r, line 2: \"attempt\" of another kind than the fleet writes; left out", true},
      {line("t2", "failed", ",\"attempt\":1.5"),
       "r, line 2: \"attempt\" of another kind than the fleet writes; left out", true},
  };
  for (const auto& c : cases) {
    NightReports reports;
    reports.read("r", line("t1", "loaded") + c.text);
    // One case is over 1 MiB long, so the failure message shows only its first 80 characters.
    ASSERT_EQ(reports.notes().size(), 1u) << c.text.substr(0, 80);
    EXPECT_EQ(reports.notes()[0], c.note);
    EXPECT_EQ(reports.lines().size(), c.taken ? 2u : 1u) << c.note;
    for (const NightLine& l : reports.lines()) {
      if (l.terminal != "t1") {
        EXPECT_NE(l.outcome, LineOutcome::kLoaded) << c.note;
      }
    }
  }
}

// Three bad members of one line share a single note, named in the order readLine looks at them,
// while the line itself and its good "tries" are kept.
TEST(NightReports, WrongKindsAndTimesAreLeftOutNotTaken) {
  NightReports reports;
  reports.read("r",
               "{\"terminal\":\"t1\",\"outcome\":\"failed\",\"start\":\"yesterday\","
               "\"duration\":-1,\"row_status\":\"x\",\"tries\":2}\n");
  ASSERT_EQ(reports.lines().size(), 1u);
  const NightLine& l = reports.lines()[0];
  EXPECT_FALSE(l.startMillis);
  EXPECT_FALSE(l.durationMillis);
  EXPECT_FALSE(l.rowStatus);
  EXPECT_EQ(l.tries, 2);
  ASSERT_EQ(reports.notes().size(), 1u);
  EXPECT_EQ(reports.notes()[0],
            "r, line 1: \"start\", \"duration\", \"row_status\" of another kind than the fleet "
            "writes; left out");
}

TEST(NightReports, NotesPastTheKeptOnesAreCounted) {
  std::string text;
  // Each "x" is no JSON object and gives one note: 250 lines fill the 200 kept and leave 50
  // counted.
  for (int i = 0; i < 250; ++i) text += "x\n";
  NightReports reports;
  reports.read("r", text);
  EXPECT_EQ(reports.notes().size(), 200u);
  EXPECT_EQ(reports.notesLeftOut(), 50u);
}

TEST(NightReports, IsoTimes) {
  // The two 2027 times that are accepted name the same instant: 01:00 at +01:00 and 18:30 the day
  // before at -05:30 are both midnight UTC. A fraction needs exactly three digits, so ".25" is
  // refused, as are a missing zone and trailing text.
  const struct {
    const char* text;
    std::optional<int64_t> millis;
    int offset;
  } cases[] = {
      {"1970-01-01T00:00:00.000Z", 0, 0},
      {"1970-01-01T01:00:00+01:00", 0, 60},
      {"2027-01-04T01:00:00.250+01:00", int64_t{1799020800250}, 60},
      {"2027-01-03T18:30:00.250-05:30", int64_t{1799020800250}, -330},
      {"2024-02-29T12:00:00Z", int64_t{1709208000000}, 0},
      {"2027-01-04T01:00:00", std::nullopt, 0},
      {"2027-01-04 01:00:00Z", std::nullopt, 0},
      {"2027-13-04T01:00:00Z", std::nullopt, 0},
      {"2027-01-04T01:00:00.25Z", std::nullopt, 0},
      {"2027-01-04T01:00:00Zx", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    int offset = 0;
    EXPECT_EQ(readIsoTime(c.text, &offset), c.millis) << c.text;
    // The offset is written only when the whole text was accepted, so it is compared only then.
    if (c.millis) {
      EXPECT_EQ(offset, c.offset) << c.text;
    }
  }
}

TEST(NightReports, LastSuccessesOfAMetricsFile) {
  const LastSuccesses found = readLastSuccesses(
      "# HELP ravlon_fleet_terminal_last_success_timestamp_seconds Time.\n"
      "ravlon_fleet_terminal_last_success_timestamp_seconds{terminal=\"t1\"} 1799020800.250\n"
      "ravlon_fleet_terminal_last_success_timestamp_seconds{terminal=\"a\\\"b\\\\c\"} 12\n"
      "ravlon_fleet_terminal_last_success_timestamp_seconds{terminal=\"never\"} 0\n"
      "ravlon_fleet_terminal_last_success_timestamp_seconds{terminal=\"bad\"} x\n"
      "ravlon_fleet_terminal_last_outcome{terminal=\"t2\",outcome=\"loaded\"} 1\n");
  // Seconds become milliseconds (12 gives 12000) and escaped names are restored. A value of 0
  // stays as an entry, whereas the unreadable "x" leaves its terminal out.
  EXPECT_EQ(found, (LastSuccesses{{"t1", 1799020800250}, {"a\"b\\c", 12000}, {"never", 0}}));
}

}  // namespace
}  // namespace ravlon::fleet
