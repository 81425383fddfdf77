#include "fleet/schedule/signals.h"

#include <signal.h>

#include <atomic>

#include "base/interrupt.h"

namespace ravlon::fleet {
namespace {

// Set by the handlers, read by the main loop and by the threads that make
// a batch of starts; the pipe wakes the main loop's poll.
WakePipe signalPipe;
std::atomic<int> firstSignal{0};
std::atomic<int> secondSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set in a signal handler");

extern "C" void onFleetSignal(int signal) {
  if (signal != SIGCHLD) {
    if (firstSignal.load() == 0) {
      firstSignal.store(signal);
    } else if (secondSignal.load() == 0) {
      secondSignal.store(signal);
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
  return firstSignal.load();
}

int secondStopSignal() {
  return secondSignal.load();
}

int fleetSignalFd() {
  return signalPipe.readFd;
}

void drainFleetSignals() {
  drainWakePipe(signalPipe);
}

}  // namespace ravlon::fleet
