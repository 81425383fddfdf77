#include "db/driver/odbc_watchdog.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "run/interrupt.h"

namespace ravlon {

OdbcWatchdog::OdbcWatchdog() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
  }
  // The run's signals go to its own thread, whose waits they end.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  thread_ = std::thread([this] { run(); });
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

OdbcWatchdog::~OdbcWatchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake();
  changed_.notify_all();
  thread_.join();
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

void OdbcWatchdog::wake() {
  if (wakeWrite_ < 0) return;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeWrite_, &byte, 1);
}

void OdbcWatchdog::setSockets(std::vector<int> sockets) {
  std::lock_guard<std::mutex> lock(mutex_);
  sockets_ = std::move(sockets);
}

void OdbcWatchdog::arm(std::function<void()> cancel, Clock::time_point deadline) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
    // A signal that came before the call leaves the call its bound.
    signalledAtArm_ = interruptSignal() != 0;
    outcome_ = Outcome::kAnswered;
    cancel_ = std::move(cancel);
    deadline_ = deadline;
  }
  wake();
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
  while (!stop_) {
    if (!armed_ || outcome_ == Outcome::kTimedOut) {
      changed_.wait(lock);
      continue;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) {
      // The driver waits on its socket: shut, it wakes with a failure.
      for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
      outcome_ = Outcome::kTimedOut;
      continue;
    }
    // After a cancel only the deadline is watched: a cancel that never
    // reaches the server must not hold the call past it.
    const bool watchSignal =
        !signalledAtArm_ && outcome_ == Outcome::kAnswered && interruptWakeFd() >= 0;
    pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {watchSignal ? interruptWakeFd() : -1, POLLIN, 0}};
    lock.unlock();
    ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 60'000)));
    char drain[64];
    while (::read(wakeRead_, drain, sizeof drain) > 0) {
    }
    lock.lock();
    if (armed_ && outcome_ == Outcome::kAnswered && watchSignal && interruptSignal() != 0) {
      outcome_ = Outcome::kCancelled;
      if (cancel_) {
        cancelling_ = true;
        auto cancel = cancel_;
        lock.unlock();
        cancel();
        lock.lock();
        cancelling_ = false;
        changed_.notify_all();
      }
    }
  }
}

std::vector<int> openSockets() {
  std::vector<int> sockets;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return sockets;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    struct stat info {};
    if (::fstat(static_cast<int>(fd), &info) == 0 && S_ISSOCK(info.st_mode))
      sockets.push_back(static_cast<int>(fd));
  }
  ::closedir(dir);
  std::sort(sockets.begin(), sockets.end());
  return sockets;
}

}  // namespace ravlon
