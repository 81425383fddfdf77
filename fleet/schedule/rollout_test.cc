/*
 * Checks the rollout's decisions one at a time: how the canary is split off, what the budget
 * allows, where a spent budget stops the loads, and which exit code wins when several causes meet.
 * Most cases call the functions with values made by hand. The budget test instead runs real
 * processes through runRollout against a SQLite test database, so it needs the fleet's signals
 * installed and an observer that records each try.
 */
#include "fleet/schedule/rollout.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "fleet/input/terminal_table.h"
#include "fleet/schedule/signals.h"
#include "testing/db_test_support.h"

namespace ravlon::fleet {
namespace {

using Names = std::vector<std::string>;

TEST(Rollout, CanaryIsTheFirstNOrThoseNamed) {
  const Names names = {"t1", "t2", "t3", "t4"};
  RolloutPlan plan;
  ASSERT_TRUE(planCanary(names, 2, nullptr, plan).ok());
  EXPECT_EQ(plan.canary, (Names{"t1", "t2"}));
  EXPECT_EQ(plan.rest, (Names{"t3", "t4"}));
  // The same `plan` is used again without clearing, so these checks also depend on planCanary
  // resetting it.
  ASSERT_TRUE(planCanary(names, 0, nullptr, plan).ok());
  EXPECT_EQ(plan.canary, Names{});
  EXPECT_EQ(plan.rest, names);
  ASSERT_TRUE(planCanary(names, 4, nullptr, plan).ok());
  EXPECT_EQ(plan.rest, Names{});
  // Named ones in the fleet's order.
  const Names named = {"t4", "t2"};
  ASSERT_TRUE(planCanary(names, 0, &named, plan).ok());
  EXPECT_EQ(plan.canary, (Names{"t2", "t4"}));
  EXPECT_EQ(plan.rest, (Names{"t1", "t3"}));
}

TEST(Rollout, CanaryOutsideTheSelectionIsRefused) {
  const Names names = {"t1", "t2"};
  const Names outside = {"t1", "t9"};
  // An empty list is refused, unlike a null one with a count of 0, which means no canary.
  const Names none;
  RolloutPlan plan;
  EXPECT_EQ(planCanary(names, 3, nullptr, plan).reason(),
            "--canary 3 is larger than the 2 terminals selected");
  EXPECT_EQ(planCanary(names, 0, &outside, plan).reason(),
            "the canary terminal t9 is not among the terminals selected");
  EXPECT_EQ(planCanary(names, 0, &none, plan).reason(), "the canary list names no terminal");
}

TEST(Rollout, ACanaryThatPassedSaysSoInOneLine) {
  RolloutPlan plan;
  plan.canary = {"a", "b"};
  plan.rest = {"c", "d", "e"};
  EXPECT_EQ(canaryPassedText(plan),
            "the canary passed: 2 of 2 canary terminals loaded, the other 3 terminals follow\n");
  // A canary of one takes the singular, and an empty rest changes the end of the line.
  plan.canary = {"a"};
  plan.rest = {};
  EXPECT_EQ(canaryPassedText(plan),
            "the canary passed: 1 of 1 canary terminal loaded, no other terminal selected\n");
}

// `allowed` is the largest number of failures that does not yet spend the budget, so a percentage
// is rounded down: 10 percent of 9 allows none.
TEST(Rollout, FailureBudget) {
  const struct {
    std::size_t selected;
    std::optional<std::size_t> count;
    std::optional<int> percent;
    std::size_t allowed;
  } cases[] = {
      {40, 3, std::nullopt, 3},
      {40, 0, std::nullopt, 0},
      {40, std::nullopt, 10, 4},    // a fifth failure spends it
      {45, std::nullopt, 10, 4},    // 4.5 allowed: the fifth spends it
      {9, std::nullopt, 10, 0},     // 0.9: the first spends it
      {40, std::nullopt, 100, 40},  // never spent
      {40, std::nullopt, std::nullopt, SIZE_MAX},
  };
  for (const auto& c : cases) {
    // 99 and -1 only mark an absent count or percentage in the failure message.
    EXPECT_EQ(failureBudget(c.selected, c.count, c.percent), c.allowed)
        << c.selected << " " << c.count.value_or(99) << " " << c.percent.value_or(-1);
  }
}

// Records the terminals whose load was tried, in order.
class TriedObserver : public FleetObserver {
 public:
  // Called once per try, so a retried terminal would appear again. finished() could not serve
  // here, as it is also told of terminals that were never started.
  void tryEnded(const TerminalOutcome& outcome, bool) override { tried.push_back(outcome.name); }
  void finished(const TerminalOutcome&) override {}
  void progress(const FleetCounts&) override {}
  Names tried;
};

TEST(Rollout, FailureBudgetStopsTheLoadsOneFailurePastIt) {
  // A load's end wakes the scheduler (SIGCHLD), as in the fleet.
  ASSERT_TRUE(installFleetSignals());
  ravlon::testing::TestDatabase db(ravlon::testing::Driver::kSqlite);
  ASSERT_EQ(db.unavailable(), "");
  ASSERT_EQ(db.setup("insert into KVSYSTEM.KVS1140TRM (TrmNam) values ('t1');"
                     "insert into KVSYSTEM.KVS1140TRM (TrmNam) values ('t2');"
                     "insert into KVSYSTEM.KVS1140TRM (TrmNam) values ('t3');"
                     "insert into KVSYSTEM.KVS1140TRM (TrmNam) values ('t4')"),
            0);
  const std::unique_ptr<DbDriver> session = db.session();
  ASSERT_TRUE(session);
  TerminalTable table(*session);
  RolloutPlan plan;
  // With the canary empty, runRollout goes straight to the rest with the whole budget.
  plan.rest = {"t1", "t2", "t3", "t4"};
  // Every load fails for good: /bin/false leaves its terminal's row as it
  // was. One load at a time, so the failures come one by one.
  FleetConfig config;
  config.loadPath = "/bin/false";
  // The budget is spent by the first failure beyond it. With 1 allowed, t1 fails within it, t2
  // makes two and t3 and t4 stay unstarted. With 3 allowed, only t4 goes past it, so every
  // terminal is tried and the budget still counts as spent.
  const struct {
    const char* what;
    std::size_t budget;
    Names tried;
    bool spent;
  } cases[] = {
      {"as many failures as allowed", 4, {"t1", "t2", "t3", "t4"}, false},
      {"the last failure one more", 3, {"t1", "t2", "t3", "t4"}, true},
      {"no load after one more", 1, {"t1", "t2"}, true},
      {"none allowed", 0, {"t1"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    config.maxFailed = c.budget;
    TriedObserver observer;
    std::vector<TerminalOutcome> outcomes;
    // Without a SessionKeeper a failed read would be judged as part of its load, with no attempt
    // to open the session again.
    const RolloutResult result = runRollout(config, plan, table, nullptr, observer, outcomes);
    EXPECT_EQ(observer.tried, c.tried);
    EXPECT_EQ(result.budgetSpent, c.spent);
    ASSERT_EQ(outcomes.size(), 4u);
    // Outcomes follow the plan's order, so the entries past the tried ones belong to terminals
    // that never started; they are present all the same.
    for (std::size_t i = c.tried.size(); i < outcomes.size(); ++i) {
      EXPECT_EQ(outcomes[i].tries, 0) << outcomes[i].name;
    }
  }
}

TEST(Rollout, ExitCode) {
  // Makes the outcomes of a fleet of one terminal, tried once.
  const auto outcome = [](Verdict verdict, bool passing, bool leftRunning = false) {
    TerminalOutcome o;
    o.tries = 1;
    o.judgement = {verdict, "", passing};
    o.leftRunning = leftRunning;
    return std::vector<TerminalOutcome>{o};
  };
  // `passing` is false here without effect: fleetExitCode skips a loaded terminal before it reads
  // that field.
  const auto loaded = outcome(Verdict::kLoaded, false);
  const auto passing = outcome(Verdict::kFailed, true);
  const auto lasting = outcome(Verdict::kFailed, false);
  // Its failure may pass, so without a signal it would give 75; the flag for being left running is
  // what brings in the second signal.
  const auto leftRunning = outcome(Verdict::kFailed, true, true);
  RolloutResult stopped;
  stopped.stopSignal = SIGINT;
  RolloutResult canary;
  canary.canaryFailed = true;
  // Several rows set causes against each other. The failed canary has only loaded outcomes, so its
  // 1 comes from the flag alone. The load left running gives 143 for SIGTERM, not 130 for the
  // SIGINT before it. A signal after the last load is in `first` only, with stopSignal still 0,
  // and it outranks a failed canary too: SIGHUP gives 129.
  struct Case {
    const char* what;
    std::vector<TerminalOutcome> outcomes;
    RolloutResult result;
    int first;
    int second;
    int code;
  } cases[] = {
      {"every terminal loaded", loaded, {}, 0, 0, 0},
      {"every failure may pass", passing, {}, 0, 0, 75},
      {"a lasting failure", lasting, {}, 0, 0, 1},
      {"the canary failed", loaded, canary, 0, 0, 1},
      {"stopped during the loads", passing, stopped, SIGINT, 0, 128 + SIGINT},
      {"a second signal left a load running", leftRunning, stopped, SIGINT, SIGTERM, 128 + SIGTERM},
      // Stopped while the metrics file was renamed, after the last load.
      {"stopped after the last load", loaded, {}, SIGTERM, 0, 128 + SIGTERM},
      {"stopped after the canary failed", loaded, canary, SIGHUP, 0, 128 + SIGHUP},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fleetExitCode(c.outcomes, c.result, c.first, c.second), c.code) << c.what;
  }
}

}  // namespace
}  // namespace ravlon::fleet
