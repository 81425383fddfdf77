#include "db/driver/bounded_call.h"

#include <algorithm>

#include "db/driver/odbc_watchdog.h"

namespace ravlon {

namespace {

// How long a call whose sockets were shut is given to return.
constexpr auto kShutGrace = std::chrono::seconds(1);

}  // namespace

BoundedCall::BoundedCall(std::function<void()> call) : before_(openSockets()) {
  thread_ = startWatchThread([state = state_, call = std::move(call)] {
    call();
    std::lock_guard<std::mutex> lock(state->mutex);
    state->ended = true;
    state->changed.notify_all();
  });
}

BoundedCall::~BoundedCall() {
  if (thread_.joinable()) thread_.join();
}

bool BoundedCall::waitUntil(Clock::time_point until) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_until(lock, until, [this] { return state_->ended; });
}

bool BoundedCall::ended() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->ended;
}

bool BoundedCall::finish(Clock::time_point bound) {
  if (waitUntil(bound)) return true;
  // The call's own sockets are those opened since it began: the run has no
  // other thread that opens one meanwhile.
  std::vector<int> opened;
  for (int fd : openSockets()) {
    if (!std::binary_search(before_.begin(), before_.end(), fd)) opened.push_back(fd);
  }
  shutSockets(opened);
  return waitUntil(Clock::now() + kShutGrace);
}

void BoundedCall::abandon() {
  if (thread_.joinable() && !ended()) thread_.detach();
}

}  // namespace ravlon
