#include "db/driver/lock_budget.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

namespace ravlon {
namespace {

using std::chrono::milliseconds;

// Before the run's end (this process never begins it but in the death test).
TEST(LockBudgetTest, RowWritesShareTheBoundOfTheFirstWait) {
  const struct {
    int64_t spentMillis;
    int64_t bound;
    bool cut;
  } cases[] = {
      {0, 30'000, false},                          // nothing waited yet: the whole bound
      {1, 29'999, true},  {12'500, 17'500, true},  // what is left
      {29'999, 1, true},  {30'000, 1, true},       // spent: the shortest bound, never 0 (no bound)
      {90'000, 1, true},
  };
  for (const auto& c : cases) {
    LockBudget budget(30);
    budget.spend(milliseconds(c.spentMillis));
    EXPECT_EQ(budget.nextBoundMillis(), c.bound) << c.spentMillis;
    EXPECT_EQ(budget.cutsNextBound(), c.cut) << c.spentMillis;
  }
  LockBudget budget(30);
  budget.spend(milliseconds(10'000));
  budget.spend(milliseconds(15'000));
  EXPECT_EQ(budget.nextBoundMillis(), 5'000);
}

TEST(LockBudgetDeathTest, EndOfTheRunKeepsItsOwnBound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LockBudget budget(30);
        budget.spend(milliseconds(40'000));
        beginEndPath();
        // Without a signal: the whole bound, not cut, and the end's writes
        // spend none.
        bool ok = budget.nextBoundMillis() == 30'000 && !budget.cutsNextBound();
        budget.spend(milliseconds(40'000));
        ok = ok && budget.nextBoundMillis() == 30'000;
        ::_exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        // After a signal: what is left of the end's own bound.
        installInterruptHandlers();
        ::raise(SIGTERM);
        beginEndPath();
        LockBudget budget(30);
        budget.spend(milliseconds(5'000));
        const int64_t bound = budget.nextBoundMillis();
        // The end's own bound is no cut of the budget.
        const bool ok = !budget.cutsNextBound();
        ::_exit(ok && bound > (kEndPathSeconds - 1) * 1000 && bound <= kEndPathSeconds * 1000 ? 0
                                                                                              : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ravlon
