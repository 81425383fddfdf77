// A call run on a thread of its own, so that its caller can bound it: a
// cancel request, which the client libraries send and then wait for the
// server to take without a bound of their own (a stopped server never takes
// it). At its bound the sockets the call opened are shut, which ends its
// waits on them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ravlon {

class BoundedCall {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts `call` on a thread that takes none of the run's signals.
  explicit BoundedCall(std::function<void()> call);
  // Waits for the call to end unless it was abandoned.
  ~BoundedCall();
  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;

  // Returns true once the call has ended, waiting for it until `bound`;
  // then the sockets it opened are shut and it is given a moment more.
  bool finish(Clock::time_point bound);

  // Returns true once the call has ended, without waiting.
  bool ended() const;

  // Leaves a call that has not ended to end on its own: only for a call
  // that owns everything it uses.
  void abandon();

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
  };
  // Returns true once the call has ended, waiting until `until`.
  bool waitUntil(Clock::time_point until);

  std::shared_ptr<State> state_ = std::make_shared<State>();
  // The process's sockets before the call began.
  std::vector<int> before_;
  std::thread thread_;
};

}  // namespace ravlon
