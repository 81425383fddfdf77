#include "db/driver/odbc_watchdog.h"

#include <algorithm>

#include "base/interrupt.h"

namespace ravlon {

OdbcWatchdog::OdbcWatchdog() : thread_(startWatchThread([this] { run(); })) {}

OdbcWatchdog::~OdbcWatchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wait_.wake();
  changed_.notify_all();
  thread_.join();
}

void OdbcWatchdog::setSockets(std::vector<int> sockets) {
  std::lock_guard<std::mutex> lock(mutex_);
  sockets_ = std::move(sockets);
}

void OdbcWatchdog::arm(std::function<void()> cancel, Clock::time_point deadline, bool repeat) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
    repeat_ = repeat;
    // A signal that came before the call leaves the call its bound.
    signalledAtArm_ = !signalEndsWaits();
    outcome_ = Outcome::kAnswered;
    cancel_ = std::move(cancel);
    deadline_ = deadline;
  }
  wait_.wake();
  changed_.notify_all();
}

OdbcWatchdog::Outcome OdbcWatchdog::disarm() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !cancelling_; });
  armed_ = false;
  cancel_ = nullptr;
  return outcome_;
}

void OdbcWatchdog::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Runs the armed call's cancel with the lock released; disarm() waits
  // for it to end.
  const auto runCancel = [&] {
    if (!cancel_) return;
    cancelling_ = true;
    auto cancel = cancel_;
    lock.unlock();
    cancel();
    lock.lock();
    cancelling_ = false;
    changed_.notify_all();
  };
  while (!stop_) {
    if (!armed_ || outcome_ == Outcome::kTimedOut) {
      changed_.wait(lock);
      continue;
    }
    // On the way to the end of an interrupted run the end's bound holds.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          boundedByEndPath(deadline_) - Clock::now())
                          .count();
    if (left <= 0) {
      // The driver waits on its socket: shut, it wakes with a failure.
      shutSockets(sockets_);
      if (repeat_) runCancel();
      outcome_ = Outcome::kTimedOut;
      continue;
    }
    // After a cancel only the deadline is watched: a cancel that never
    // reaches the server must not hold the call past it.
    const bool watchSignal =
        !signalledAtArm_ && outcome_ == Outcome::kAnswered && interruptWakeFd() >= 0;
    lock.unlock();
    // A wait that no signal ends looks at the end's bound now and then, as
    // a signal that comes meanwhile sets it.
    wait_.wait(static_cast<int>(std::min<long long>(left, watchSignal ? 60'000 : 200)),
               watchSignal);
    lock.lock();
    if (armed_ && outcome_ == Outcome::kAnswered && watchSignal && interruptSignal() != 0) {
      outcome_ = Outcome::kCancelled;
      runCancel();
    } else if (armed_ && outcome_ == Outcome::kCancelled && repeat_) {
      // A call still running after its cancel may have opened a socket
      // since: that one is shut too.
      runCancel();
    }
  }
}

}  // namespace ravlon
