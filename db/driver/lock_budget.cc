/*
 * Turns the time spent by earlier row writes into the next write's lock bound.
 */
#include "db/driver/lock_budget.h"

#include <algorithm>

namespace ravlon {

int64_t LockBudget::nextBoundMillis() const {
  const int64_t bound =
      endPathBegun() ? boundedByEndPath(totalMillis_) : totalMillis_ - spentMillis_;
  return std::max(kShortestMillis, bound);
}

bool LockBudget::cutsNextBound() const {
  return !endPathBegun() && spentMillis_ > 0;
}

void LockBudget::spend(WaitClock::duration took) {
  if (endPathBegun()) return;
  // The cast truncates: a write of 0.9 ms adds nothing, so cutsNextBound() can stay false.
  spentMillis_ += std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
}

}  // namespace ravlon
