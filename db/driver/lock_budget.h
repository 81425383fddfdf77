// The bound of the lock waits of a run's row writes. A row lock that another
// session holds would make every write of the run wait its whole bound (on
// PostgreSQL, 1,000 refused entries would take over 8 hours), so the writes
// share one budget, the bound of the first wait: past it, a write is still
// sent, with the shortest lock bound, and fails at once while the lock is
// held. The end of the run (end mark, commit, and a status that a cut bound
// kept out of the row, written once more) keeps a bound of its own.
#pragma once

#include <cstdint>

#include "base/interrupt.h"

namespace ravlon {

class LockBudget {
 public:
  // The shortest bound the server takes: on PostgreSQL 0 means no bound.
  static constexpr int64_t kShortestMillis = 1;

  explicit LockBudget(int32_t seconds) : totalMillis_(int64_t{seconds} * 1000) {}

  // Returns the lock bound for the next row write, in milliseconds: on the
  // way to the run's end the whole bound, or what is left of the end's own
  // bound after a signal; before it what is left of the shared budget; never
  // below kShortestMillis.
  int64_t nextBoundMillis() const;

  // Returns true when nextBoundMillis() is below the whole bound because
  // the shared budget is spent in part: a write that loses its lock wait
  // then might have won it with the whole bound. Never on the way to the
  // run's end.
  bool cutsNextBound() const;

  // Counts the time that a row write took against the shared budget; the
  // writes of the run's end are not counted.
  void spend(WaitClock::duration took);

 private:
  int64_t totalMillis_;
  int64_t spentMillis_ = 0;
};

}  // namespace ravlon
