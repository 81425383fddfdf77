// A watch over the driver's blocking calls. ODBC calls block inside the
// driver and offer no wait of the caller's own, so a thread of its own
// watches each call: a signal (on Windows a console event) that arrives
// during the call cancels it (SQLCancel, which ODBC lets another thread call
// for exactly this), and a call still unanswered at its deadline is
// cancelled too and then has the session's sockets shut down, so that the
// driver's wait ends at once and the session is given up while the server
// runs nothing on for it. A cancel waits for the server at most its own
// bound (the sockets it opened are then shut).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ravlon {

// The watch thread's wait, the platform's part (odbc_watchdog_posix.cc, a
// pipe and poll; odbc_watchdog_windows.cc, a loopback datagram socket and
// select): a wake-up that the other threads send, beside the run's interrupt.
class WatchWait {
 public:
  WatchWait();
  ~WatchWait();
  WatchWait(const WatchWait&) = delete;
  WatchWait& operator=(const WatchWait&) = delete;

  // Ends the wait in progress, or else the next one.
  void wake();
  // Returns once woken, once the run's interrupt has come (when
  // `watchInterrupt`), or after `milliseconds`.
  void wait(int milliseconds, bool watchInterrupt);

 private:
  // POSIX: the pipe's ends; Windows: the socket, in `read_` alone.
  std::intptr_t read_ = -1;
  std::intptr_t write_ = -1;
};

// Returns a thread that runs `body` and takes none of the run's signals.
std::thread startWatchThread(std::function<void()> body);

// Shuts `sockets` down in both directions, so that a wait on them ends.
void shutSockets(const std::vector<int>& sockets);

class BoundedCall;

class OdbcWatchdog {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Outcome { kAnswered, kCancelled, kTimedOut };

  // A cancel is given `cancelBound` to end.
  explicit OdbcWatchdog(std::chrono::milliseconds cancelBound);
  ~OdbcWatchdog();
  OdbcWatchdog(const OdbcWatchdog&) = delete;
  OdbcWatchdog& operator=(const OdbcWatchdog&) = delete;

  // Sets the session's sockets, shut down when a call passes its deadline.
  void setSockets(std::vector<int> sockets);

  // Watches one call until disarm(): `cancel` (may be empty) runs once when
  // a signal arrives after this arm, and at `deadline` (unless it ran for a
  // signal) before the sockets are shut. With `repeat`, `cancel` runs again
  // every pause until disarm() and at the deadline too: for a call (the
  // connect) whose sockets are opened while it runs, so that one opened
  // after the signal is shut as well. While a cancel runs the deadline
  // waits for it, at most the cancel's bound and a moment.
  void arm(std::function<void()> cancel, Clock::time_point deadline, bool repeat = false);

  // Returns what happened to the call since arm(); a cancel in progress has
  // ended when it returns. A cancel that had not ended at its bound (it
  // waits on the call's session) has the session's sockets shut, the call
  // given up (kTimedOut).
  Outcome disarm();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  bool armed_ = false;
  bool signalledAtArm_ = false;
  bool cancelling_ = false;
  bool repeat_ = false;
  Outcome outcome_ = Outcome::kAnswered;
  std::chrono::milliseconds cancelBound_;
  // The cancels that had not ended at their bound, ended by disarm().
  std::vector<std::unique_ptr<BoundedCall>> unfinished_;
  std::function<void()> cancel_;
  Clock::time_point deadline_;
  std::vector<int> sockets_;
  WatchWait wait_;
  std::thread thread_;
};

// Returns the descriptors (Windows: the handles) of the process's open
// sockets, in ascending order.
std::vector<int> openSockets();

}  // namespace ravlon
