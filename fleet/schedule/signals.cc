#include "fleet/schedule/signals.h"

#include <signal.h>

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

}  // namespace

std::vector<int> fleetHandledSignals() {
  std::vector<int> signals = stopSignals();
  signals.insert(signals.end(), {SIGCHLD, SIGPIPE, SIGXFSZ});
  return signals;
}

bool installFleetSignals() {
  if (signalPipe.readFd < 0 && openWakePipe(signalPipe) != 0) return false;
  // Interrupted writes of the fleet's own output resume; poll still ends. A
  // reader of the fleet's output that went away must not end the loads'
  // supervision; a report at a file-size limit fails as a write.
  if (installStopHandler(onFleetSignal) != 0) return false;
  struct sigaction action {};
  action.sa_handler = onFleetSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  return ::sigaction(SIGCHLD, &action, nullptr) == 0;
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
