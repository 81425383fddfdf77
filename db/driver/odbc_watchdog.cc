#include "db/driver/odbc_watchdog.h"

#include <algorithm>

#include "base/interrupt.h"
#include "db/driver/bounded_call.h"

namespace ravlon {

OdbcWatchdog::OdbcWatchdog(std::chrono::milliseconds cancelBound)
    : cancelBound_(cancelBound), thread_(startWatchThread([this] { run(); })) {}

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
  if (!unfinished_.empty()) {
    // Its own sockets shut, a cancel still waits on the session (a lock of
    // the driver's that the call held): given up, the session ends it.
    shutSockets(sockets_);
    outcome_ = Outcome::kTimedOut;
    std::vector<std::unique_ptr<BoundedCall>> unfinished = std::move(unfinished_);
    unfinished_.clear();
    lock.unlock();
    // Each look shuts what the cancel has opened since.
    for (auto& call : unfinished) {
      while (!call->finish(Clock::now())) {
      }
    }
    unfinished.clear();
    lock.lock();
  }
  return outcome_;
}

void OdbcWatchdog::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Runs the armed call's cancel (when `withCancel`) with the lock released
  // and within the cancel's bound, then shuts the session's sockets (when
  // `thenShut`); disarm() waits for both.
  const auto runCancel = [&](bool withCancel, bool thenShut) {
    cancelling_ = true;
    // On the way to the end of an interrupted run the end's bound holds;
    // once it is spent no cancel is sent to the server (a repeated one, the
    // connect's, only shuts sockets).
    const auto bound = boundedByEndPath(Clock::now() + cancelBound_);
    if (withCancel && cancel_ && (repeat_ || bound > Clock::now())) {
      auto call = std::make_unique<BoundedCall>(cancel_);
      lock.unlock();
      const bool ended = call->finish(bound);
      lock.lock();
      if (!ended) unfinished_.push_back(std::move(call));
    }
    if (thenShut) shutSockets(sockets_);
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
      // The call's statement is cancelled first (unless a signal's cancel
      // went before), so that the server does not run it on with its locks;
      // then the driver, which waits on its socket, wakes with a failure.
      const bool cancelFirst = outcome_ != Outcome::kCancelled || repeat_;
      outcome_ = Outcome::kTimedOut;
      runCancel(cancelFirst, true);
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
      runCancel(true, false);
    } else if (armed_ && outcome_ == Outcome::kCancelled && repeat_) {
      // A call still running after its cancel may have opened a socket
      // since: that one is shut too.
      runCancel(true, false);
    }
  }
}

}  // namespace ravlon
