#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "base/interrupt.h"

namespace ravlon {

namespace {

volatile sig_atomic_t receivedSignal = 0;
// The self-pipe: the handler writes one byte, so that a signal arriving
// between a check of the flag and the next poll still ends that poll.
int wakeRead = -1;
int wakeWrite = -1;
// Set once no wait may end for a signal any more.
bool waitsUninterruptible = false;

void onSignal(int signal) {
  if (receivedSignal != 0) _exit(128 + signal);  // the second signal ends it at once
  receivedSignal = signal;
  const int saved = errno;
  if (wakeWrite >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeWrite, &byte, 1);
  }
  errno = saved;
}

}  // namespace

int installInterruptHandlers() {
  if (wakeRead < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
    wakeRead = fds[0];
    wakeWrite = fds[1];
  }
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    if (::sigaction(signal, &action, nullptr) != 0) return errno;
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (::sigaction(SIGPIPE, &ignore, nullptr) != 0) return errno;
  return 0;
}

int interruptSignal() {
  return receivedSignal;
}

int interruptWakeFd() {
  return waitsUninterruptible ? -1 : wakeRead;
}

void endInterruptibleWaits() {
  waitsUninterruptible = true;
}

std::string signalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "SIG" + std::to_string(signal);
  }
}

int interruptExitCode(int signal) {
  return 128 + signal;
}

int openWakePipe(WakePipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
  pipe.readFd = fds[0];
  pipe.writeFd = fds[1];
  return 0;
}

void wakeUp(const WakePipe& pipe) {
  if (pipe.writeFd < 0) return;
  const int saved = errno;
  const char byte = 1;
  // A full pipe is readable already: a lost byte loses no wake-up.
  [[maybe_unused]] const ssize_t written = ::write(pipe.writeFd, &byte, 1);
  errno = saved;
}

void drainWakePipe(const WakePipe& pipe) {
  char buffer[64];
  while (pipe.readFd >= 0 && ::read(pipe.readFd, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace ravlon
