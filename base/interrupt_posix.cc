#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <initializer_list>
#include <vector>

#include "base/interrupt.h"

namespace ravlon {

namespace {

volatile sig_atomic_t receivedSignal = 0;
// When the first signal came (CLOCK_MONOTONIC, the steady clock's own).
std::atomic<int64_t> signalNanos{0};
static_assert(std::atomic<int64_t>::is_always_lock_free, "read and written in a signal handler");
// The self-pipe: the handler writes one byte, so that a signal arriving
// between a check of the flag and the next poll still ends that poll.
int wakeRead = -1;
int wakeWrite = -1;
// Set once no wait may end for a signal any more.
std::atomic<bool> waitsUninterruptible{false};

// Records the first signal and wakes the waits; every further one is only
// counted as come: the run's way to its end has a bound of its own.
void onSignal(int signal) {
  if (receivedSignal != 0) return;
  const int saved = errno;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  signalNanos.store(std::max<int64_t>(1, int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec));
  receivedSignal = signal;
  if (wakeWrite >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeWrite, &byte, 1);
  }
  errno = saved;
}

}  // namespace

const std::vector<int>& stopSignals() {
  // All whose default action ends the process but the program faults
  // (whose state is not to be trusted), SIGXFSZ (ignored) and SIGKILL and
  // SIGSTOP (which cannot be caught).
  static const std::vector<int> signals = [] {
    std::vector<int> list = {SIGHUP,  SIGINT,  SIGQUIT, SIGALRM,   SIGTERM, SIGUSR1,
                             SIGUSR2, SIGXCPU, SIGPROF, SIGVTALRM, SIGIO};
#ifdef SIGPWR
    list.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
    list.push_back(SIGSTKFLT);
#endif
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) list.push_back(signal);
    return list;
  }();
  return signals;
}

int installStopHandler(StopHandler handler) {
  // While one signal's handler runs, the others wait: a handler that keeps
  // the first signal alone sees them in turn.
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  const std::vector<int>& signals = stopSignals();
  for (int signal : signals) sigaddset(&action.sa_mask, signal);
  action.sa_flags = SA_RESTART;
  int failure = 0;
  for (int signal : signals) {
    if (::sigaction(signal, &action, nullptr) != 0 && failure == 0) failure = errno;
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int signal : {SIGPIPE, SIGXFSZ}) {
    if (::sigaction(signal, &ignore, nullptr) != 0 && failure == 0) failure = errno;
  }
  return failure;
}

int installInterruptHandlers() {
  if (wakeRead < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
    wakeRead = fds[0];
    wakeWrite = fds[1];
  }
  return installStopHandler(onSignal);
}

int interruptSignal() {
  return receivedSignal;
}

int interruptWakeFd() {
  return waitsUninterruptible.load() ? -1 : wakeRead;
}

namespace interrupt_detail {

int64_t firstSignalNanos() {
  return receivedSignal != 0 ? signalNanos.load() : 0;
}

void stopWatchingSignals() {
  waitsUninterruptible = true;
}

}  // namespace interrupt_detail

std::string signalName(int signal) {
  struct Named {
    int number;
    const char* name;
  };
  static const Named kNames[] = {
      {SIGTERM, "SIGTERM"},     {SIGINT, "SIGINT"},       {SIGHUP, "SIGHUP"},
      {SIGQUIT, "SIGQUIT"},     {SIGALRM, "SIGALRM"},     {SIGUSR1, "SIGUSR1"},
      {SIGUSR2, "SIGUSR2"},     {SIGXCPU, "SIGXCPU"},     {SIGPROF, "SIGPROF"},
      {SIGIO, "SIGIO"},         {SIGVTALRM, "SIGVTALRM"},
#ifdef SIGPWR
      {SIGPWR, "SIGPWR"},
#endif
#ifdef SIGSTKFLT
      {SIGSTKFLT, "SIGSTKFLT"},
#endif
  };
  for (const Named& named : kNames) {
    if (named.number == signal) return named.name;
  }
  if (signal == SIGRTMIN) return "SIGRTMIN";
  if (signal > SIGRTMIN && signal <= SIGRTMAX)
    return "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
  return "SIG" + std::to_string(signal);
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
