/*
 * Checks the scheduler's pause and window arithmetic on plain values, then drives runFleet against
 * a SQLite test database, with a system program or a path that does not exist in place of the
 * load. The fixture installs the signals, inserts four terminal rows and opens the session through
 * which a test's TerminalTable reads. runFleet fills `outcomes` in the order of the names, so the
 * tests compare the two by index.
 */
#include "fleet/schedule/runner.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "db/oracle_status.h"
#include "fleet/schedule/signals.h"
#include "testing/db_test_support.h"

namespace ravlon::fleet {
namespace {

// The cap shows at round 5: 60 s doubled four times would be 960 s, but ten times the base, 600 s,
// is the most. The last jitter, 0.5, is held to the lower bound 0.8: 10 s capped at 100 s gives
// 80000 ms, not 50000.
TEST(RetryPause, DoublesUpToTenTimesWithItsJitter) {
  struct Case {
    int seconds;
    int round;
    double jitter;
    int64_t millis;
  } cases[] = {
      {60, 1, 1.0, 60000},  {60, 2, 1.0, 120000},  {60, 3, 1.0, 240000}, {60, 4, 1.0, 480000},
      {60, 5, 1.0, 600000}, {60, 40, 1.0, 600000}, {10, 1, 0.8, 8000},   {10, 1, 1.2, 12000},
      {10, 9, 0.5, 80000},  {0, 5, 1.0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(retryPauseMillis(c.seconds, c.round, c.jitter), c.millis)
        << c.seconds << " s, round " << c.round << ", jitter " << c.jitter;
  }
}

TEST(LoadWindow, HalvesOncePerCutAndGrowsByOne) {
  LoadWindow window(64);
  EXPECT_EQ(window.size(), 64);
  // Eight loads started together are all turned away: one cut for them.
  const int started = window.cuts();
  // All eight carry the same cut count. The first halves 64 to 32 and raises the count, so the
  // other seven started before that cut and change nothing.
  for (int i = 0; i < 8; ++i) window.refused(started);
  EXPECT_EQ(window.size(), 32);
  // A load started after that cut is turned away too: the next cut.
  window.refused(window.cuts());
  EXPECT_EQ(window.size(), 16);
  // Passing the current count makes each refusal newer than the last cut: 16 falls to 8, 4, 2 and
  // 1 in four calls, and the other six leave it at 1.
  for (int i = 0; i < 10; ++i) window.refused(window.cuts());
  EXPECT_EQ(window.size(), 1);
  for (int i = 0; i < 5; ++i) window.admitted();
  EXPECT_EQ(window.size(), 6);
  // Without the bound given to the constructor, 6 would grow to 106 here.
  for (int i = 0; i < 100; ++i) window.admitted();
  EXPECT_EQ(window.size(), 64);
}

// The tests look at the outcomes after the run, so the calls do nothing; sessionNote keeps the
// empty body of the base.
class QuietObserver : public FleetObserver {
 public:
  void tryEnded(const TerminalOutcome&, bool) override {}
  void finished(const TerminalOutcome&) override {}
  void progress(const FleetCounts&) override {}
};

// A session that cannot be opened again: the login is refused for good.
class RefusedSession : public SessionKeeper {
 public:
  int32_t reopen() override {
    ++reopened;
    return ora::kLogonDenied;
  }
  // Tells a single refused reopening from repeated ones.
  int reopened = 0;
};

class FleetRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A load's end wakes the scheduler (SIGCHLD), as in the fleet.
    ASSERT_TRUE(installFleetSignals());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // database that is not there.
    ASSERT_EQ(db_.unavailable(), "");
    ASSERT_EQ(db_.setup("insert into KVSYSTEM.KVS1140TRM (TrmNam, TrmDst, TrmDac) "
                        "values ('refused', 10061, 0);"
                        "insert into KVSYSTEM.KVS1140TRM (TrmNam, TrmDst, TrmDac) "
                        "values ('clean', null, 0);"
                        "insert into KVSYSTEM.KVS1140TRM (TrmNam, TrmDst, TrmDac) "
                        "values ('active', null, 1);"
                        "insert into KVSYSTEM.KVS1140TRM (TrmNam, TrmDst, TrmDac) "
                        "values ('busy', 10060, 0)"),
              0);
    session_ = db_.session();
    ASSERT_TRUE(session_);
  }

  // Declared before session_ and so destroyed after it: the session ends while its database object
  // still exists.
  ravlon::testing::TestDatabase db_{ravlon::testing::Driver::kSqlite};
  std::unique_ptr<DbDriver> session_;
};

TEST_F(FleetRunTest, EachLoadIsJudgedByItsOwnRows) {
  // /bin/false leaves every row as it was: a load judged against another
  // terminal's row before it would find the row changed.
  TerminalTable table(*session_);
  const std::vector<std::string> names = {"refused", "clean", "missing",
                                          "active",  "busy",  "clean2"};
  // Matched to `names` by index, so both lists must change together. 'missing' and 'clean2' have
  // no row; 'clean2' must stay not found although 'clean', the start of its name, has one.
  const struct {
    const char* name;
    bool found;
    std::optional<int32_t> status;
    bool active;
  } expected[] = {
      {"refused", true, 10061, false},
      {"clean", true, std::nullopt, false},
      {"missing", false, std::nullopt, false},
      {"active", true, std::nullopt, true},
      {"busy", true, 10060, false},
      {"clean2", false, std::nullopt, false},
  };
  // One at a time, in pairs and all six at once: the rows read must not depend on how many loads
  // overlap.
  for (int jobs : {1, 2, 6}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    FleetConfig config;
    config.loadPath = "/bin/false";
    config.jobs = jobs;
    config.retries = 1;
    // A base of 0 makes each retry pause 0, so a second try costs the test no waiting.
    config.retryPauseSeconds = 0;
    QuietObserver observer;
    std::vector<TerminalOutcome> outcomes;
    const FleetEnd end = runFleet(config, names, table, nullptr, observer, outcomes);
    EXPECT_EQ(end.sessionLost, 0);
    ASSERT_EQ(outcomes.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      const TerminalOutcome& o = outcomes[i];
      SCOPED_TRACE(o.name);
      EXPECT_EQ(o.name, expected[i].name);
      // The program run does not touch the database, so the reads before and after it must agree
      // with the same expected row.
      for (const RowRead* row : {&o.last.before, &o.last.after}) {
        EXPECT_EQ(row->queryStatus, 0);
        EXPECT_EQ(row->found, expected[i].found);
        EXPECT_EQ(row->loadStatus, expected[i].status);
        EXPECT_EQ(row->active, expected[i].active);
      }
      EXPECT_EQ(o.foundActiveSince.has_value(), expected[i].active);
      EXPECT_NE(o.judgement.verdict, Verdict::kLoaded);
    }
  }
}

TEST_F(FleetRunTest, AStartThatFailsIsJudgedWithinTheFailureBudget) {
  // Starts made side by side: each failure is judged as it would be alone,
  // and no more start than the budget would have let start one by one.
  TerminalTable table(*session_);
  const std::vector<std::string> names = {"refused", "clean", "missing",
                                          "active",  "busy",  "clean2"};
  // The budget is passed once more than maxFailed terminals have failed, hence one start for 0 and
  // three for 2. With six jobs, nothing but the budget holds the starts back.
  const struct {
    std::size_t maxFailed;
    int started;
  } cases[] = {{SIZE_MAX, 6}, {0, 1}, {2, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE("budget " + std::to_string(c.maxFailed));
    FleetConfig config;
    config.loadPath = "/nonexistent/ravlon-load";
    config.jobs = 6;
    config.maxFailed = c.maxFailed;
    QuietObserver observer;
    std::vector<TerminalOutcome> outcomes;
    runFleet(config, names, table, nullptr, observer, outcomes);
    ASSERT_EQ(outcomes.size(), names.size());
    int started = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const TerminalOutcome& o = outcomes[i];
      SCOPED_TRACE(o.name);
      EXPECT_EQ(o.name, names[i]);
      EXPECT_TRUE(o.final);
      EXPECT_NE(o.judgement.verdict, Verdict::kLoaded);
      // A terminal the budget kept from starting still has a final outcome that is not loaded,
      // checked above; the checks below need a try.
      if (o.tries == 0) continue;
      ++started;
      EXPECT_EQ(o.tries, 1);
      EXPECT_EQ(o.last.startError, ENOENT);
      EXPECT_EQ(o.judgement.verdict, Verdict::kFailedForGood);
      // rfind from position 0 matches only at the start, so this tests the prefix and leaves the
      // system's error text open.
      EXPECT_EQ(o.judgement.reason.rfind("ravlon-load could not be started: ", 0), 0u);
      // The list's first ones are the ones tried.
      EXPECT_LT(i, static_cast<std::size_t>(c.started));
    }
    EXPECT_EQ(started, c.started);
  }
}

TEST_F(FleetRunTest, AFailingReadOfTheRowsStartsNoLoad) {
  TerminalTable table(*session_);
  ASSERT_EQ(db_.setup("drop table KVSYSTEM.KVS1140TRM"), 0);
  FleetConfig config;
  // This program would succeed if it ran, so zero tries below come from the failed read and not
  // from a failing load.
  config.loadPath = "/bin/true";
  config.jobs = 2;
  QuietObserver observer;
  RefusedSession session;
  std::vector<TerminalOutcome> outcomes;
  const FleetEnd end =
      runFleet(config, {"clean", "busy", "refused"}, table, &session, observer, outcomes);
  EXPECT_EQ(end.sessionLost, ora::kLogonDenied);
  // A denied logon is a lasting status, so the run ends after one reopening instead of trying on
  // until kReopenBoundMillis.
  EXPECT_EQ(session.reopened, 1);
  ASSERT_EQ(outcomes.size(), 3u);
  for (const TerminalOutcome& o : outcomes) {
    EXPECT_EQ(o.tries, 0) << o.name;
    EXPECT_EQ(o.judgement.reason, notStartedJudgement(ora::kLogonDenied).reason) << o.name;
  }
}

}  // namespace
}  // namespace ravlon::fleet
