/*
 * Pins down what the metrics text says of a fleet run and how the metrics file is read and
 * replaced. The text tests build outcomes and run facts by hand, pass them through metricsText or
 * stoppedMetricsText, and look for whole lines in the result. What an earlier file recorded goes
 * in through the two readers or as a ready map, so the tests also show which values survive from
 * one run to the next. The file tests work in a temporary folder, where open comes before write:
 * it resolves the path, reads the earlier text and clears abandoned temporary files.
 */
#include "fleet/output/metrics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "testing/test_support.h"

namespace ravlon::fleet {
namespace {

// 2026-12-18 09:21:21 UTC
constexpr int64_t kStart = 1797585681000;

// Builds a terminal tried once that exited with `exitCode` and left `rowStatus` in its row. The
// try starts at kStart and takes 1250 ms, so a success is stamped 1797585681000 + 1250 =
// 1797585682250 ms, written 1797585682.250. The result line is filled only when no row status is
// given.
TerminalOutcome tried(const char* name, int exitCode, std::optional<int32_t> rowStatus) {
  TerminalOutcome o;
  o.name = name;
  o.tries = 1;
  o.final = true;
  o.last.startMillis = kStart;
  o.last.durationMillis = 1250;
  o.last.exited = true;
  o.last.exitCode = exitCode;
  o.last.resultLine = rowStatus ? "" : "200 gespeichert";
  o.last.after.found = true;
  o.last.after.loadStatus = rowStatus;
  o.last.before = o.last.after;
  // The row before the try must differ from the row after it, or the judgement would take the load
  // for one that never reached its row.
  o.last.before.columns = {std::string("before")};
  // The judgement is worked out from the try as it stands here. A test that afterwards changes how
  // the try ended or what its row held has to call judgeLoad again, or the two contradict each
  // other.
  o.judgement = judgeLoad(o.last);
  return o;
}

// Builds a terminal that is settled without a try: `last` keeps its defaults, so there is no
// start, exit code or duration to report.
TerminalOutcome notStarted(const char* name) {
  TerminalOutcome o;
  o.name = name;
  o.final = true;
  return o;
}

// The facts left alone keep their defaults: exit code 0, no check that stopped the run, "0" as the
// last finished run, and attempt 1. Shard 0 of 0 means that the run is not sharded.
FleetRunFacts runFacts(int64_t start, int64_t end, uint32_t shardIndex = 0,
                       uint32_t shardCount = 0) {
  FleetRunFacts facts;
  facts.startMillis = start;
  facts.endMillis = end;
  facts.shardIndex = shardIndex;
  facts.shardCount = shardCount;
  return facts;
}

// Matches a whole line, so that a sample ending in " 1" is not found in one ending in " 10". The
// first line of a text has no line feed before it, which is why the tests put one in front before
// they search.
bool holds(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos;
}

// Besides the three escaped characters, the last case shows that UTF-8 bytes pass through
// unchanged. Its literal is split before the "d" because a hex escape takes in every hex digit
// that follows, and d is one.
TEST(FleetMetrics, LabelValuesAreEscaped) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"t1", "t1"},
      {"a\\b", "a\\\\b"},
      {"a\"b", "a\\\"b"},
      {"a\nb", "a\\nb"},
      {"s\xC3\xBC"
       "d",
       "s\xC3\xBC"
       "d"},
  };
  for (const auto& c : cases) EXPECT_EQ(labelEscaped(c.in), c.out) << c.in;
}

// The ending counts only at the very end of the name, in lower case, and with something before it
// in the last path component: "dir/.prom" is refused although the path as a whole is longer than
// the ending.
TEST(FleetMetrics, OnlyPromFilesAreTaken) {
  const struct {
    const char* path;
    bool taken;
  } cases[] = {
      {"fleet.prom", true},    {"/var/lib/textfile/fleet-3.prom", true},
      {".prom", false},        {"dir/.prom", false},
      {"fleet.prom.1", false}, {"fleet.json", false},
      {"fleet.PROM", false},
  };
  for (const auto& c : cases) EXPECT_EQ(checkMetricsPath(c.path).ok(), c.taken) << c.path;
}

TEST(FleetMetrics, TerminalsAndFleet) {
  // A row found active does not change the outcome: this terminal still counts as loaded, and it
  // is the one behind ravlon_fleet_rows_found_active.
  TerminalOutcome active = tried("t4", 0, std::nullopt);
  active.foundActiveSince = "20261218092000";
  TerminalOutcome killed = tried("t5", 0, std::nullopt);
  // tried() judged this try as a normal exit with code 0, so it is judged anew once the signal is
  // set. The exit code reported for it is 128 + 9 = 137.
  killed.last.exited = false;
  killed.last.signal = 9;
  killed.judgement = judgeLoad(killed.last);
  // The second name holds the single byte FC, which has to come out as the UTF-8 pair C3 BC, and
  // quotes that have to come out escaped. With no terminals passed as kept, only those that loaded
  // in this run get a success time.
  const std::vector<TerminalOutcome> outcomes = {tried("t1", 0, std::nullopt),
                                                 tried("pforte-s\xFC"
                                                       "d \"alt\"",
                                                       0, 10061),
                                                 notStarted("t3"), active, killed};
  // The run starts half a second before the tries and ends two seconds after kStart: start
  // 1797585680.500 and duration 2.500.
  const FleetRunFacts facts = runFacts(kStart - 500, kStart + 2000);
  const std::string text = "\n" + metricsText(outcomes, facts, {}, {});

  EXPECT_TRUE(holds(text,
                    "ravlon_fleet_terminal_last_success_timestamp_seconds{terminal=\"t1\"} "
                    "1797585682.250"))
      << text;
  EXPECT_TRUE(holds(text,
                    "ravlon_fleet_terminal_last_outcome{terminal=\"pforte-s\xC3\xBC"
                    "d \\\"alt\\\"\",outcome=\"failed\"} 1"))
      << text;
  EXPECT_TRUE(holds(text,
                    "ravlon_fleet_terminal_last_row_status{terminal=\"pforte-s\xC3\xBC"
                    "d \\\"alt\\\"\"} 10061"))
      << text;
  // A row without a load status is reported as status 0, not left out.
  EXPECT_TRUE(holds(text, "ravlon_fleet_terminal_last_row_status{terminal=\"t1\"} 0")) << text;
  EXPECT_TRUE(holds(text, "ravlon_fleet_terminal_last_exit_code{terminal=\"t5\"} 137")) << text;
  EXPECT_TRUE(holds(text, "ravlon_fleet_terminal_last_duration_seconds{terminal=\"t1\"} 1.250"));
  EXPECT_TRUE(
      holds(text, "ravlon_fleet_terminal_last_outcome{terminal=\"t3\",outcome=\"not started\"} 1"));
  // A terminal never started has no try to describe.
  EXPECT_EQ(text.find("duration_seconds{terminal=\"t3\"}"), std::string::npos);
  // Neither t3 nor t5 loaded, and neither is in the empty kept list, so no success sample is
  // written for them, not even a 0.
  EXPECT_EQ(text.find("success_timestamp_seconds{terminal=\"t3\"}"), std::string::npos);
  EXPECT_EQ(text.find("success_timestamp_seconds{terminal=\"t5\"}"), std::string::npos);

  // The five terminals split into t1 and t4 loaded, the quoted name and t5 failed, and t3 not
  // started.
  EXPECT_TRUE(holds(text, "ravlon_fleet_terminals{outcome=\"loaded\"} 2")) << text;
  EXPECT_TRUE(holds(text, "ravlon_fleet_terminals{outcome=\"failed\"} 2")) << text;
  EXPECT_TRUE(holds(text, "ravlon_fleet_terminals{outcome=\"not started\"} 1")) << text;
  // An outcome that no terminal had is still written, as 0, so the series does not vanish between
  // runs.
  EXPECT_TRUE(holds(text, "ravlon_fleet_terminals{outcome=\"left running\"} 0")) << text;
  EXPECT_TRUE(holds(text, "ravlon_fleet_rows_found_active 1")) << text;
  EXPECT_TRUE(holds(text, "ravlon_fleet_start_timestamp_seconds 1797585680.500")) << text;
  EXPECT_TRUE(holds(text, "ravlon_fleet_duration_seconds 2.500")) << text;
  // Every sample is a gauge with its help, and none carries a time stamp.
  EXPECT_TRUE(holds(text, "# TYPE ravlon_fleet_terminals gauge"));
  EXPECT_EQ(text.find("_total"), std::string::npos);
  // Each sample stands once, among the lines of its own family.
  std::set<std::string> samples;
  // The text format wants all lines of a family together, so the loop remembers the family of the
  // latest TYPE line and holds each sample against it.
  std::string family;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("# TYPE ", 0) == 0) {
      // The name starts after the 7 characters of "# TYPE " and ends at the next space.
      family = line.substr(7, line.find(' ', 7) - 7);
    } else if (!line.empty() && line[0] != '#') {
      // A sample's name ends at its labels or, without labels, at the space before its value.
      EXPECT_EQ(line.substr(0, line.find_first_of("{ ")), family) << line;
      EXPECT_TRUE(samples.insert(line).second) << "twice: " << line;
    }
  }
}

// The share is a label of the fleet's series only; the terminal's sample is looked for without it.
// Equal start and end times give a duration of 0.000.
TEST(FleetMetrics, ShardLabelsTheFleetSeries) {
  const FleetRunFacts facts = runFacts(kStart, kStart, 2, 3);
  const std::string text = "\n" + metricsText({tried("t1", 0, std::nullopt)}, facts, {}, {});
  EXPECT_TRUE(holds(text, "ravlon_fleet_terminals{outcome=\"loaded\",shard=\"2/3\"} 1")) << text;
  EXPECT_TRUE(holds(text, "ravlon_fleet_duration_seconds{shard=\"2/3\"} 0.000")) << text;
  EXPECT_TRUE(holds(text,
                    "ravlon_fleet_terminal_last_success_timestamp_seconds{terminal=\"t1\"} "
                    "1797585682.250"));
}

TEST(FleetMetrics, EarlierSuccessesAreKeptForTheSelection) {
  // Four of the six samples can be read: "bad" has a value in exponent form and "cut" ends inside
  // its label. The third name holds an escaped quote followed by a brace, which must not be taken
  // for the end of the labels.
  const std::string earlierText =
      "# HELP ravlon_fleet_terminal_last_success_timestamp_seconds x\n"
      "ravlon_fleet_terminal_last_success_timestamp_seconds{terminal=\"t1\"} 1000.000\n"
      "ravlon_fleet_terminal_last_success_timestamp_seconds{terminal=\"t2\"} 2000.000\n"
      "ravlon_fleet_terminal_last_success_timestamp_seconds{terminal=\"a\\\"}b\"} 3000.5\n"
      "ravlon_fleet_terminal_last_success_timestamp_seconds{terminal=\"gone\"} 4000\n"
      "ravlon_fleet_terminal_last_success_timestamp_seconds{terminal=\"bad\"} 1e9\n"
      "ravlon_fleet_terminal_last_success_timestamp_seconds{terminal=\"cut";
  const EarlierSuccesses earlier = readEarlierSuccesses(earlierText);
  EXPECT_EQ(earlier.size(), 4u);
  // The key keeps the escaping of the file and the value keeps its text, so 3000.5 is not
  // rewritten as 3000.500.
  EXPECT_EQ(earlier.at("a\\\"}b"), "3000.5");
  EXPECT_EQ(earlier.count("bad"), 0u);

  // t1 loaded now, t2 failed, a"}b was left out of this run, gone left the
  // selection.
  const std::vector<TerminalOutcome> outcomes = {tried("t1", 0, std::nullopt),
                                                 tried("t2", 0, 10061)};
  // The kept names are given unescaped while the map's keys are escaped, so a"}b is found only if
  // its name is escaped before the lookup.
  const std::string text =
      "\n" + metricsText(outcomes, runFacts(kStart, kStart), earlier, {"t1", "t2", "a\"}b"});
  const std::string name = "ravlon_fleet_terminal_last_success_timestamp_seconds";
  EXPECT_TRUE(holds(text, name + "{terminal=\"t1\"} 1797585682.250")) << text;
  EXPECT_TRUE(holds(text, name + "{terminal=\"t2\"} 2000.000")) << text;
  EXPECT_TRUE(holds(text, name + "{terminal=\"a\\\"}b\"} 3000.5")) << text;
  EXPECT_EQ(text.find("gone"), std::string::npos) << text;
  // The new time replaces the earlier one; two samples for t1 would make the file invalid for the
  // collector.
  EXPECT_EQ(text.find("1000.000"), std::string::npos) << text;
}

// A terminal of the selection that never loaded has a success at the
// epoch, so that an alert on a day without one fires for it at once.
TEST(FleetMetrics, NeverLoadedTerminalsCountFromTheEpoch) {
  // Three ways to have no success: t1 failed in this run, t3 was not started, and t4 is selected
  // but has no outcome at all. Each reads 0, while t2, also without an outcome, keeps its earlier
  // time.
  const EarlierSuccesses earlier = {{"t2", "2000.000"}};
  const std::vector<TerminalOutcome> outcomes = {tried("t1", 0, 10061), notStarted("t3")};
  const std::string text =
      "\n" + metricsText(outcomes, runFacts(kStart, kStart), earlier, {"t1", "t2", "t3", "t4"});
  const std::string name = "ravlon_fleet_terminal_last_success_timestamp_seconds";
  EXPECT_TRUE(holds(text, name + "{terminal=\"t1\"} 0")) << text;
  EXPECT_TRUE(holds(text, name + "{terminal=\"t2\"} 2000.000")) << text;
  EXPECT_TRUE(holds(text, name + "{terminal=\"t3\"} 0")) << text;
  EXPECT_TRUE(holds(text, name + "{terminal=\"t4\"} 0")) << text;
}

// Only a failure that another try cannot mend is lasting.
TEST(FleetMetrics, LastingFailuresAreMarked) {
  // tried() fills in a result line when no row status is given, so the line is cleared, the row is
  // made equal before and after, and the try is judged again. The assertions on `passing` make
  // sure that both kinds of failure are really present before the text is looked at.
  TerminalOutcome forGood = tried("t2", 91, std::nullopt);
  forGood.last.resultLine = "";
  forGood.last.before = forGood.last.after;  // the load never reached its row
  forGood.judgement = judgeLoad(forGood.last);
  ASSERT_FALSE(forGood.judgement.passing);
  const TerminalOutcome passing = tried("t3", 0, 10061);
  ASSERT_TRUE(passing.judgement.passing);
  const std::string text =
      "\n" + metricsText({tried("t1", 0, std::nullopt), forGood, passing, notStarted("t4")},
                         runFacts(kStart, kStart), {}, {});
  const std::string name = "ravlon_fleet_terminal_last_failure_lasting";
  // A loaded terminal and a passing failure both read 0. A terminal without a try has no sample,
  // since there is no failure to describe.
  EXPECT_TRUE(holds(text, name + "{terminal=\"t1\"} 0")) << text;
  EXPECT_TRUE(holds(text, name + "{terminal=\"t2\"} 1")) << text;
  EXPECT_TRUE(holds(text, name + "{terminal=\"t3\"} 0")) << text;
  EXPECT_EQ(text.find(name + "{terminal=\"t4\"}"), std::string::npos) << text;
}

// The run's outcome follows its exit code and the check that stopped it;
// only a run that went through its loads is the last finished one.
TEST(FleetMetrics, RunOutcomeExitAndStop) {
  // A named check outranks the exit code: 75 alone is "passing", but 75 with "database" is
  // "stopped before loading". The runs that went through their loads report their own end, kStart
  // + 2000 ms = 1797585683.000; the one stopped by a signal and those stopped by a check keep the
  // earlier 1500.250.
  const struct {
    int exitCode;
    const char* stoppedBy;
    const char* outcome;
    const char* stopLine;
    const char* finished;
  } cases[] = {
      {0, "", "loaded", "ravlon_fleet_stopped_before_loading 0", "1797585683.000"},
      {1, "", "failed", "ravlon_fleet_stopped_before_loading 0", "1797585683.000"},
      {75, "", "passing", "ravlon_fleet_stopped_before_loading 0", "1797585683.000"},
      {143, "", "stopped by signal", "ravlon_fleet_stopped_before_loading 0", "1500.250"},
      {2, "database", "stopped before loading",
       "ravlon_fleet_stopped_before_loading{check=\"database\"} 1", "1500.250"},
      {75, "database", "stopped before loading",
       "ravlon_fleet_stopped_before_loading{check=\"database\"} 1", "1500.250"},
      {130, "signal", "stopped before loading",
       "ravlon_fleet_stopped_before_loading{check=\"signal\"} 1", "1500.250"},
  };
  for (const auto& c : cases) {
    FleetRunFacts facts = runFacts(kStart, kStart + 2000);
    facts.exitCode = c.exitCode;
    facts.stoppedBy = c.stoppedBy;
    facts.earlierFinished = "1500.250";
    // Appended, not concatenated: GCC 12 warns of an overlap in the inlined
    // concatenation here (-Wrestrict), which cannot be.
    std::string text(1, '\n');
    text += metricsText({}, facts, {}, {});
    const std::string outcome = std::string("ravlon_fleet_outcome{outcome=\"") + c.outcome + "\"}";
    EXPECT_TRUE(holds(text, outcome + " 1")) << c.exitCode << c.stoppedBy << text;
    // One outcome is the run's, each of the others is 0.
    std::size_t ones = 0;
    std::size_t zeros = 0;
    // Each search starts one character past the last match, at the line feed that opens a sample,
    // so no line is counted twice. The view runs from that line feed to just before the next one,
    // which lets ends_with test the value.
    for (std::size_t at = text.find("\nravlon_fleet_outcome{"); at != std::string::npos;
         at = text.find("\nravlon_fleet_outcome{", at + 1)) {
      const std::string_view line(text.data() + at, text.find('\n', at + 1) - at);
      ones += line.ends_with("} 1");
      zeros += line.ends_with("} 0");
    }
    // One of the five outcomes reads 1 and the other four 0; an outcome added to the metrics
    // changes the second number.
    EXPECT_EQ(ones, 1u) << text;
    EXPECT_EQ(zeros, 4u) << text;
    EXPECT_TRUE(holds(text, "ravlon_fleet_exit_code " + std::to_string(c.exitCode))) << text;
    EXPECT_TRUE(holds(text, c.stopLine)) << c.exitCode << c.stoppedBy << text;
    EXPECT_TRUE(
        holds(text, std::string("ravlon_fleet_last_finished_timestamp_seconds ") + c.finished))
        << c.exitCode << c.stoppedBy << text;
  }
}

// The value is read with or without labels and without a closing line feed. A longer name that
// merely begins the same, a value that is no number, and a label that is not closed each give "0",
// the same answer as an empty file.
TEST(FleetMetrics, EarlierFinishedRunIsRead) {
  const struct {
    const char* text;
    const char* finished;
  } cases[] = {
      {"", "0"},
      {"ravlon_fleet_last_finished_timestamp_seconds 1797585683.000\n", "1797585683.000"},
      {"x 1\nravlon_fleet_last_finished_timestamp_seconds{shard=\"2/3\"} 12.5", "12.5"},
      {"ravlon_fleet_last_finished_timestamp_seconds_x 12\n", "0"},
      {"ravlon_fleet_last_finished_timestamp_seconds NaN\n", "0"},
      {"ravlon_fleet_last_finished_timestamp_seconds{shard=\"2/3 12\n", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(readEarlierFinished(c.text), c.finished) << c.text;
}

// A run that stopped before it knew its terminals keeps their series as
// the earlier file had them, and passes over what is no sample.
TEST(FleetMetrics, StoppedRunCarriesTheTerminalsOver) {
  // These lines must come back byte for byte at the head of the new text, help and type lines
  // included.
  const std::string terminalLines =
      "# HELP ravlon_fleet_terminal_last_success_timestamp_seconds Time.\n"
      "# TYPE ravlon_fleet_terminal_last_success_timestamp_seconds gauge\n"
      "ravlon_fleet_terminal_last_success_timestamp_seconds{terminal=\"a\\\"}b\"} 3000.5\n"
      "ravlon_fleet_terminal_last_success_timestamp_seconds{terminal=\"t2\"} 0\n"
      "# HELP ravlon_fleet_terminal_last_outcome Outcome.\n"
      "# TYPE ravlon_fleet_terminal_last_outcome gauge\n"
      "ravlon_fleet_terminal_last_outcome{terminal=\"t2\",outcome=\"failed\"} 1\n";
  // What follows the good lines must not be carried: a label cut short, a sample with the value
  // -1, the fleet's own series, and a last line without a value.
  const std::string earlierText = terminalLines +
                                  "ravlon_fleet_terminal_last_outcome{terminal=\"cut\n"
                                  "ravlon_fleet_terminal_last_exit_code{terminal=\"t2\"} -1\n"
                                  "# HELP ravlon_fleet_terminals Terminals.\n"
                                  "ravlon_fleet_terminals{outcome=\"failed\"} 1\n"
                                  "ravlon_fleet_exit_code 75\n"
                                  "ravlon_fleet_last_finished_timestamp_seconds 1500.250\n"
                                  "ravlon_fleet_terminal_last_duration_seconds{terminal=\"t2\"}";
  FleetRunFacts facts = runFacts(kStart, kStart + 2000);
  facts.exitCode = 2;
  facts.stoppedBy = "terminal table";
  // The end of the last finished run reaches the text through the facts, so a caller has to read
  // it from the earlier file first.
  facts.earlierFinished = readEarlierFinished(earlierText);
  const std::string text = stoppedMetricsText(facts, earlierText);
  EXPECT_EQ(text.substr(0, terminalLines.size()), terminalLines) << text;
  // The trailing underscore keeps this search from matching the fleet's own ravlon_fleet_terminals
  // family.
  EXPECT_EQ(text.find("ravlon_fleet_terminal_", terminalLines.size()), std::string::npos) << text;
  EXPECT_TRUE(holds(text, "ravlon_fleet_stopped_before_loading{check=\"terminal table\"} 1"));
  EXPECT_TRUE(holds(text, "ravlon_fleet_exit_code 2")) << text;
  // The earlier file counted one failed terminal; the fleet's series are written afresh, and a
  // stopped run has none to count.
  EXPECT_TRUE(holds(text, "ravlon_fleet_terminals{outcome=\"failed\"} 0")) << text;
  EXPECT_TRUE(holds(text, "ravlon_fleet_last_finished_timestamp_seconds 1500.250")) << text;
  EXPECT_TRUE(holds(text, "ravlon_fleet_start_timestamp_seconds 1797585681.000")) << text;
  // The text format asks for a line feed after the last line too.
  EXPECT_EQ(text.back(), '\n');
}

// A run stopped once it knew its selection keeps the series of those
// terminals; one new to the file reads 0, under a family of its own when
// the file had none.
TEST(FleetMetrics, StoppedRunCarriesItsSelectionOver) {
  // Of the four outcome and failure samples of named terminals and the one without a terminal
  // label, t1's and a"b's are kept. The latter has no help or type line in the earlier file, and
  // none is made up for it.
  const std::string earlierText =
      "# HELP ravlon_fleet_terminal_last_outcome Outcome.\n"
      "# TYPE ravlon_fleet_terminal_last_outcome gauge\n"
      "ravlon_fleet_terminal_last_outcome{terminal=\"t1\",outcome=\"failed\"} 1\n"
      "ravlon_fleet_terminal_last_outcome{terminal=\"gone\",outcome=\"failed\"} 1\n"
      "ravlon_fleet_terminal_last_outcome{outcome=\"failed\"} 1\n"
      "ravlon_fleet_terminal_last_failure_lasting{terminal=\"a\\\"b\"} 1\n";
  FleetRunFacts facts = runFacts(kStart, kStart);
  facts.stoppedBy = "report file";
  const std::vector<std::string> selection = {"t1", "a\"b", "new"};
  // The selection holds plain names, while the earlier text holds a"b escaped; the carried line
  // shows that the two are matched.
  const std::string text = "\n" + stoppedMetricsText(facts, earlierText, &selection);
  const std::string name = "ravlon_fleet_terminal_last_success_timestamp_seconds";
  const std::string carried =
      "\n# HELP ravlon_fleet_terminal_last_outcome Outcome.\n"
      "# TYPE ravlon_fleet_terminal_last_outcome gauge\n"
      "ravlon_fleet_terminal_last_outcome{terminal=\"t1\",outcome=\"failed\"} 1\n"
      "ravlon_fleet_terminal_last_failure_lasting{terminal=\"a\\\"b\"} 1\n"
      "# HELP " +
      name + " ";
  EXPECT_EQ(text.substr(0, carried.size()), carried) << text;
  EXPECT_TRUE(holds(text, "# TYPE " + name + " gauge")) << text;
  // The earlier file recorded no success times, so t1 and a"b read 0 just as "new" does.
  EXPECT_TRUE(holds(text, name + "{terminal=\"t1\"} 0")) << text;
  EXPECT_TRUE(holds(text, name + "{terminal=\"a\\\"b\"} 0")) << text;
  EXPECT_TRUE(holds(text, name + "{terminal=\"new\"} 0")) << text;
  EXPECT_EQ(text.find("gone"), std::string::npos) << text;
  // The sample without a terminal label is gone, and the fleet's own count of failed terminals is
  // 0.
  EXPECT_EQ(text.find("{outcome=\"failed\"} 1"), std::string::npos) << text;
}

// A later attempt of the night: the terminals an earlier one loaded count
// as loaded, with that load's time, or the earlier file's where the report
// gave none.
TEST(FleetMetrics, LaterAttemptSpeaksForTheWholeNight) {
  TerminalOutcome byReport = tried("t1", 0, std::nullopt);
  byReport.fromEarlierAttempt = true;
  byReport.attempt = 1;
  TerminalOutcome noTime = byReport;
  noTime.name = "t2";
  // A start of 0 means that the report gave no time. Taken as a real start, it would make the
  // success 0 + 1250 ms, that is 1.250, instead of the 2000.000 from the earlier file.
  noTime.last.startMillis = 0;
  const EarlierSuccesses earlier = {{"t2", "2000.000"}};
  FleetRunFacts facts = runFacts(kStart, kStart);
  facts.attempt = 3;
  const std::string text = "\n" + metricsText({byReport, noTime, tried("t3", 0, 10061)}, facts,
                                              earlier, {"t1", "t2", "t3"});
  const std::string name = "ravlon_fleet_terminal_last_success_timestamp_seconds";
  EXPECT_TRUE(holds(text, name + "{terminal=\"t1\"} 1797585682.250")) << text;
  EXPECT_TRUE(holds(text, name + "{terminal=\"t2\"} 2000.000")) << text;
  // t1 and t2 count as loaded although this attempt did not load them; t3 is the one that failed.
  EXPECT_TRUE(holds(text, "ravlon_fleet_terminals{outcome=\"loaded\"} 2")) << text;
  EXPECT_TRUE(holds(text, "ravlon_fleet_terminals{outcome=\"failed\"} 1")) << text;
  EXPECT_TRUE(holds(text, "ravlon_fleet_attempt 3")) << text;
}

// Returns the names in the folder `path`.
std::vector<std::string> namesIn(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

// The earlier text must be in hand before write puts the new one in its place. Afterwards the
// folder holds only the file itself, with mode 0644, so the temporary file has become the metrics
// file and another user's collector can read it.
TEST(FleetMetrics, FileIsReadThenReplacedInOneStep) {
  testing::TempDir dir;
  const std::string path = dir.file("fleet.prom");
  ASSERT_TRUE(testing::writeFile(path, "old\n"));
  MetricsFile metrics;
  std::string earlier;
  ASSERT_TRUE(metrics.open(path, 1 << 20, earlier).ok());
  EXPECT_EQ(earlier, "old\n");
  EXPECT_TRUE(metrics.write("new\n").ok());
  EXPECT_EQ(testing::readFile(path), "new\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"fleet.prom"});
}

// A link of the fleet's user at the name: the file it leads to is read
// and replaced, the link stays.
TEST(FleetMetrics, ALinkAtTheNameIsWrittenThrough) {
  testing::TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("kept").c_str(), 0755), 0);
  ASSERT_TRUE(testing::writeFile(dir.file("kept/fleet.prom"), "old\n"));
  // The link's target is relative, so it is resolved from the folder the link stands in.
  ASSERT_EQ(::symlink("kept/fleet.prom", dir.file("fleet.prom").c_str()), 0);
  MetricsFile metrics;
  std::string earlier;
  ASSERT_TRUE(metrics.open(dir.file("fleet.prom"), 1 << 20, earlier).ok());
  EXPECT_EQ(earlier, "old\n");
  ASSERT_TRUE(metrics.write("new\n").ok());
  EXPECT_EQ(testing::readFile(dir.file("kept/fleet.prom")), "new\n");
  struct stat info {};
  // lstat looks at the link itself; stat would follow it and could not tell whether it had been
  // replaced by a file.
  ASSERT_EQ(::lstat(dir.file("fleet.prom").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST(FleetMetrics, FileThatCannotBeHadIsNamed) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::writeFile(dir.file("big.prom"), "0123456789"));
  // Opening a FIFO for reading in the usual way waits for a writer, so a wait in open would hang
  // this test.
  ASSERT_EQ(::mkfifo(dir.file("fifo.prom").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string reason;
  };
  // The big file holds 10 bytes, one more than the limit of 9. For the missing folder the reason
  // names the folder, not the file in it.
  const Case cases[] = {
      {dir.file("big.prom"), "larger than 9 bytes"},
      {dir.file("fifo.prom"), "not a regular file"},
      {dir.file("missing/fleet.prom"), dir.file("missing") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    MetricsFile metrics;
    std::string earlier;
    EXPECT_EQ(metrics.open(c.path, 9, earlier).reason(), c.reason) << c.path;
    // A file that is refused leaves nothing of its text behind.
    EXPECT_EQ(earlier, "") << c.path;
  }
}

// Two fleets given one metrics file: the one that starts removes what a
// killed fleet left, never the temporary file of one still writing.
TEST(FleetMetrics, OnlyAbandonedTemporaryFilesAreRemoved) {
  testing::TempDir dir;
  const std::string path = dir.file("fleet.prom");
  ASSERT_TRUE(testing::writeFile(path + ".tmp-KILLED", "left by a SIGKILL"));
  ASSERT_TRUE(testing::writeFile(path + ".tmp-Living", "being written"));
  // The lock marks this temporary file as in use and lasts only while the descriptor is open.
  // flock ties a lock to the open file, not to the process, so the test can play the other fleet
  // by itself.
  File living(::open((path + ".tmp-Living").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(::flock(static_cast<int>(living.handle()), LOCK_EX | LOCK_NB), 0);
  MetricsFile metrics;
  std::string earlier;
  ASSERT_TRUE(metrics.open(path, 1 << 20, earlier).ok());
  // Opening removes the unlocked file at once and does not create the metrics file; that a metrics
  // file is not there yet is no error.
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"fleet.prom.tmp-Living"});
  // Writing creates the missing file and still leaves the locked one alone.
  ASSERT_TRUE(metrics.write("x\n").ok());
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"fleet.prom", "fleet.prom.tmp-Living"}));
}

}  // namespace
}  // namespace ravlon::fleet
