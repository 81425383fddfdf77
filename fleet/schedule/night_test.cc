#include "fleet/schedule/night.h"

#include <gtest/gtest.h>

#include <map>

#include "base/test_doubles.h"

namespace ravlon::fleet {
namespace {

std::string line(const std::string& terminal, const std::string& outcome, int tries, int attempt) {
  return "{\"terminal\":\"" + terminal + "\",\"outcome\":\"" + outcome +
         "\",\"tries\":" + std::to_string(tries) + ",\"attempt\":" + std::to_string(attempt) +
         ",\"start\":\"2026-12-18T02:30:01.250+01:00\",\"duration\":1.5}\r\n";
}

ResumeOutcomes readReport(const std::string& text) {
  ResumeOutcomes reports;
  std::string note;
  EXPECT_TRUE(reports.read(text, note).ok());
  return reports;
}

TEST(Night, AttemptFollowsTheReportAndSlurmsRequeues) {
  const struct {
    const char* what;
    std::string report;
    std::map<std::string, std::string> env;
    int attempt;
  } cases[] = {
      {"a new night", "", {}, 1},
      {"a report of older fleets, without attempts",
       "{\"terminal\":\"t1\",\"outcome\":\"failed\"}\r\n",
       {},
       2},
      {"the highest attempt, not the last line's",
       line("t1", "failed", 1, 3) + line("t1", "failed", 2, 2),
       {},
       4},
      // Killed before its first line: the report alone would miss it.
      {"Slurm counts more requeues", line("t1", "failed", 1, 1), {{"SLURM_RESTART_COUNT", "2"}}, 3},
      // A resubmitted index is a new job: Slurm counts from 0 again.
      {"a resubmission", line("t1", "failed", 1, 2), {{"SLURM_RESTART_COUNT", "0"}}, 3},
      {"a restart count that is no number", "", {{"SLURM_RESTART_COUNT", "x1"}}, 1},
  };
  for (const auto& c : cases) {
    const ResumeOutcomes reports = readReport(c.report);
    EXPECT_EQ(nightAttempt(reports, testing::MapEnvironment(c.env)), c.attempt) << c.what;
  }
}

TEST(Night, PassingFailureLastingThroughTheBoundIsGivenUp) {
  const Judgement passing{Verdict::kFailed, "exit 0, row status 10061", true};
  const Judgement refusal{Verdict::kFailed, "exit 0, row status 530", false};
  const Judgement lasting{Verdict::kFailedForGood, "exit 3", false};
  const struct {
    const char* what;
    Judgement judgement;
    int earlier, tries, bound;
    bool givenUp;
  } cases[] = {
      {"below the bound", passing, 2, 1, 4, false},
      {"at the bound, earlier attempts counted", passing, 3, 1, 4, true},
      {"past the bound", passing, 0, 5, 4, true},
      {"no bound", passing, 50, 50, 0, false},
      {"a refusal keeps its own side", refusal, 3, 1, 4, false},
      {"lasting already", lasting, 3, 1, 4, false},
      {"loaded", Judgement{Verdict::kLoaded, {}, false}, 3, 1, 4, false},
  };
  for (const auto& c : cases) {
    TerminalOutcome outcome;
    outcome.judgement = c.judgement;
    outcome.earlierTries = c.earlier;
    outcome.tries = c.tries;
    giveUpLastingFailure(outcome, c.bound);
    if (!c.givenUp) {
      EXPECT_EQ(outcome.judgement.verdict, c.judgement.verdict) << c.what;
      EXPECT_EQ(outcome.judgement.passing, c.judgement.passing) << c.what;
      EXPECT_EQ(outcome.judgement.reason, c.judgement.reason) << c.what;
      continue;
    }
    EXPECT_EQ(outcome.judgement.verdict, Verdict::kFailedForGood) << c.what;
    EXPECT_FALSE(outcome.judgement.passing) << c.what;
    EXPECT_EQ(outcome.judgement.reason, c.judgement.reason + ", given up after " +
                                            std::to_string(c.earlier + c.tries) +
                                            " tries in all attempts")
        << c.what;
  }
}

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

TEST(Night, FirstAttemptSaysNothingOfAttempts) {
  EXPECT_EQ(attemptText(1, {failedNow("t1", true)}), "");
}

}  // namespace
}  // namespace ravlon::fleet
