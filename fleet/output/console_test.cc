/*
 * Checks how a night made of two attempts is merged, summed up and turned into an exit code.
 * Report lines of the first attempt are read back by readReport, joined by wholeNight with the
 * outcomes of the present attempt, and the result is passed to summaryText and fleetExitCode.
 */
#include "fleet/output/console.h"

#include <gtest/gtest.h>

#include "fleet/output/report.h"
#include "fleet/schedule/night.h"
#include "fleet/schedule/rollout.h"

namespace ravlon::fleet {
namespace {

std::string line(const std::string& terminal, const std::string& outcome, int tries, int attempt) {
  return "{\"terminal\":\"" + terminal + "\",\"outcome\":\"" + outcome +
         "\",\"tries\":" + std::to_string(tries) + ",\"attempt\":" + std::to_string(attempt) +
         ",\"start\":\"2026-12-18T02:30:01.250+01:00\",\"duration\":1.5}\r\n";
}

// A line that does not parse fails the test here, before the outcomes are compared.
ResumeOutcomes readReport(const std::string& text) {
  ResumeOutcomes reports;
  std::string note;
  EXPECT_TRUE(reports.read(text, note).ok());
  return reports;
}

// One try now and two earlier ones give the "3 tries" that the summary must show.
TerminalOutcome failedNow(const char* name, bool passing) {
  TerminalOutcome o;
  o.name = name;
  o.tries = 1;
  o.earlierTries = 2;
  o.attempt = 2;
  o.final = true;
  o.judgement = {Verdict::kFailed, "exit 0, row status 10061", passing};
  return o;
}

TEST(Night, SummaryAndExitCodeSpeakForTheWholeNight) {
  // t1 loaded in attempt 1, t2 failed there and again now, t3 loaded then
  // but tried again now (named again by hand), t4 outside the selection.
  const ResumeOutcomes reports =
      readReport(line("t1", "loaded", 2, 1) + line("t2", "failed", 2, 1) +
                 line("t3", "loaded", 1, 1) + line("t4", "loaded", 1, 1));
  TerminalOutcome t3 = failedNow("t3", true);
  const std::vector<TerminalOutcome> outcomes = {failedNow("t2", true), t3};
  const std::vector<TerminalOutcome> night =
      wholeNight({"t1", "t2", "t3", "t5"}, outcomes, reports);
  // t5 has neither an outcome nor a report line, so it is left out; t4 has a line but is not
  // selected.
  ASSERT_EQ(night.size(), 3u);
  EXPECT_EQ(night[0].name, "t1");
  EXPECT_TRUE(night[0].fromEarlierAttempt);
  EXPECT_EQ(night[0].attempt, 1);
  EXPECT_EQ(night[0].tries, 2);
  // The report's 02:30:01.250 at +01:00 is an hour earlier in UTC, and its duration of 1.5 seconds
  // becomes 1500 ms.
  EXPECT_EQ(night[0].last.startMillis, 1797557401250);  // 01:30:01.250 UTC
  EXPECT_EQ(night[0].last.durationMillis, 1500);
  EXPECT_EQ(outcomeName(night[0]), std::string(kOutcomeLoaded));
  EXPECT_EQ(night[1].name, "t2");
  EXPECT_EQ(night[2].name, "t3");
  // The failure of this attempt replaces the load that the report has for t3.
  EXPECT_FALSE(night[2].fromEarlierAttempt);

  const std::string summary = summaryText(night, 0, 2000, attemptText(2, night));
  EXPECT_NE(summary.find("  t2: exit 0, row status 10061 (3 tries)\n"), std::string::npos)
      << summary;
  EXPECT_NE(summary.find("attempt 2 of the night: 1 terminal loaded by earlier attempts, 2 tried "
                         "in this one\n3 terminals: 1 loaded, 2 failed, 0 not started, 2.0 s\n"),
            std::string::npos)
      << summary;
  // Both failures are passing, which gives 75; a single lasting one among them is enough for 1.
  EXPECT_EQ(fleetExitCode(night, RolloutResult(), 0, 0), 75);
  std::vector<TerminalOutcome> lasting = night;
  lasting[1].judgement.passing = false;
  EXPECT_EQ(fleetExitCode(lasting, RolloutResult(), 0, 0), 1);
}

}  // namespace
}  // namespace ravlon::fleet
