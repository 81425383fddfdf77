// The watch thread's waits on POSIX: a wake-up pipe beside the run's signal
// pipe in one poll, the signals kept off the thread, and the sockets found
// in /proc/self/fd.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/interrupt.h"
#include "db/driver/odbc_watchdog.h"

namespace ravlon {

namespace {

// The watch's wake-up pipe as the interrupt seam keeps it.
WakePipe pipeOf(std::intptr_t readEnd, std::intptr_t writeEnd) {
  return WakePipe{static_cast<int>(readEnd), static_cast<int>(writeEnd)};
}

}  // namespace

WatchWait::WatchWait() {
  WakePipe pipe;
  if (openWakePipe(pipe) == 0) {
    read_ = pipe.readFd;
    write_ = pipe.writeFd;
  }
}

WatchWait::~WatchWait() {
  if (read_ >= 0) ::close(static_cast<int>(read_));
  if (write_ >= 0) ::close(static_cast<int>(write_));
}

void WatchWait::wake() {
  wakeUp(pipeOf(read_, write_));
}

void WatchWait::wait(int milliseconds, bool watchInterrupt) {
  const int own = static_cast<int>(read_);
  pollfd fds[2] = {{own, POLLIN, 0}, {watchInterrupt ? interruptWakeFd() : -1, POLLIN, 0}};
  ::poll(fds, 2, milliseconds);
  drainWakePipe(pipeOf(read_, write_));
}

std::thread startWatchThread(std::function<void()> body) {
  // The run's signals go to its own thread, whose waits they end.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  std::thread thread(std::move(body));
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

void shutSockets(const std::vector<int>& sockets) {
  for (int fd : sockets) ::shutdown(fd, SHUT_RDWR);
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
