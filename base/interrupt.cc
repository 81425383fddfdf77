/*
 * Records once when the run began its end and combines that with the first signal's time into one
 * deadline, which caps waits given as time points or as milliseconds.
 */
#include "base/interrupt.h"

#include <algorithm>
#include <atomic>

namespace ravlon {

namespace {

// When the run began its end, in WaitClock's nanoseconds; 0 before.
std::atomic<int64_t> endPathBegan{0};

int64_t nanosNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(WaitClock::now().time_since_epoch())
      .count();
}

}  // namespace

bool signalEndsWaits() {
  return interruptWakeFd() >= 0 && interruptSignal() == 0;
}

void beginEndPath() {
  int64_t expected = 0;
  // Only the first call stores its time, so a repeated call cannot push the deadline back; the
  // floor of 1 keeps 0 meaning "not begun".
  endPathBegan.compare_exchange_strong(expected, std::max<int64_t>(nanosNow(), 1));
  interrupt_detail::stopWatchingSignals();
}

bool endPathBegun() {
  return endPathBegan.load() != 0;
}

WaitClock::time_point endPathDeadline() {
  const int64_t began = endPathBegan.load();
  const int64_t signalled = interrupt_detail::firstSignalNanos();
  if (began == 0 || signalled == 0) return WaitClock::time_point::max();
  // An end begun at 5 s with a signal at 8 s is due at 28 s.
  const auto from = WaitClock::time_point(std::chrono::nanoseconds(std::max(began, signalled)));
  return from + std::chrono::seconds(kEndPathSeconds);
}

WaitClock::time_point boundedByEndPath(WaitClock::time_point deadline) {
  return std::min(deadline, endPathDeadline());
}

int64_t boundedByEndPath(int64_t waitMillis) {
  const WaitClock::time_point end = endPathDeadline();
  if (end == WaitClock::time_point::max()) return waitMillis;
  // A passed deadline must give 0, since a negative wait means no bound.
  const int64_t left = std::max<int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(end - WaitClock::now()).count());
  return waitMillis < 0 ? left : std::min(waitMillis, left);
}

}  // namespace ravlon
