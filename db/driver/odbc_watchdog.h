// A watch over the driver's blocking calls. ODBC calls block inside the
// driver and offer no wait of the caller's own, so a thread of its own
// watches each call: a signal that arrives during the call cancels it
// (SQLCancel, which ODBC lets another thread call for exactly this), and a
// call still unanswered at its deadline has the session's sockets shut
// down, so that the driver's wait ends at once and the session is given up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ravlon {

class OdbcWatchdog {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Outcome { kAnswered, kCancelled, kTimedOut };

  OdbcWatchdog();
  ~OdbcWatchdog();
  OdbcWatchdog(const OdbcWatchdog&) = delete;
  OdbcWatchdog& operator=(const OdbcWatchdog&) = delete;

  // Sets the session's sockets, shut down when a call passes its deadline.
  void setSockets(std::vector<int> sockets);

  // Watches one call until disarm(): `cancel` (may be empty) runs once when
  // a signal arrives after this arm, the sockets are shut at `deadline`.
  void arm(std::function<void()> cancel, Clock::time_point deadline);

  // Returns what happened to the call since arm(); a cancel in progress has
  // ended when it returns.
  Outcome disarm();

 private:
  void run();
  void wake();

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  bool armed_ = false;
  bool signalledAtArm_ = false;
  bool cancelling_ = false;
  Outcome outcome_ = Outcome::kAnswered;
  std::function<void()> cancel_;
  Clock::time_point deadline_;
  std::vector<int> sockets_;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::thread thread_;
};

// Returns the descriptors of the process's open sockets, in ascending order.
std::vector<int> openSockets();

}  // namespace ravlon
