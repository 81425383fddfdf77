#include "fleet/schedule/signals.h"

#include <signal.h>

#include <cerrno>

#include "base/interrupt.h"

namespace ravlon::fleet {
namespace {

// Set by the handlers, read by the main loop; the pipe wakes its poll.
WakePipe signalPipe;
volatile sig_atomic_t firstSignal = 0;
volatile sig_atomic_t secondSignal = 0;

extern "C" void onFleetSignal(int signal) {
  if (signal != SIGCHLD) {
    if (firstSignal == 0) {
      firstSignal = signal;
    } else if (secondSignal == 0) {
      secondSignal = signal;
    }
  }
  wakeUp(signalPipe);
}

std::vector<int> listStopSignals() {
  std::vector<int> signals = {SIGHUP,   SIGINT,  SIGQUIT, SIGTERM,   SIGALRM, SIGUSR1,
                              SIGUSR2,  SIGXCPU, SIGPROF, SIGVTALRM, SIGIO,   SIGPWR,
#ifdef SIGSTKFLT
                              SIGSTKFLT
#endif
  };
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
  return signals;
}

}  // namespace

const std::vector<int>& fleetStopSignals() {
  static const std::vector<int> signals = listStopSignals();
  return signals;
}

std::vector<int> fleetHandledSignals() {
  std::vector<int> signals = fleetStopSignals();
  signals.insert(signals.end(), {SIGCHLD, SIGPIPE, SIGXFSZ});
  return signals;
}

bool installFleetSignals() {
  if (signalPipe.readFd < 0 && openWakePipe(signalPipe) != 0) return false;
  struct sigaction action {};
  action.sa_handler = onFleetSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted writes of the fleet's own output resume; poll still ends.
  action.sa_flags = SA_RESTART;
  for (const int signal : fleetStopSignals()) {
    if (::sigaction(signal, &action, nullptr) != 0) return false;
  }
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  if (::sigaction(SIGCHLD, &action, nullptr) != 0) return false;
  // A reader of the fleet's output that went away must not end the loads'
  // supervision; a report at a file-size limit fails as a write.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  return ::sigaction(SIGPIPE, &ignore, nullptr) == 0 && ::sigaction(SIGXFSZ, &ignore, nullptr) == 0;
}

int firstStopSignal() {
  return firstSignal;
}

int secondStopSignal() {
  return secondSignal;
}

int fleetSignalFd() {
  return signalPipe.readFd;
}

void drainFleetSignals() {
  drainWakePipe(signalPipe);
}

}  // namespace ravlon::fleet
