// The fleet's signals: every signal that can be caught and whose default
// would end the process stops the fleet cleanly (no further load, one
// SIGTERM to each running load, report and summary written), as SIGTERM
// does; SIGXFSZ is ignored, so that a report at a file-size limit fails as
// a write instead of killing the fleet. The handlers only record and wake:
// the main loop decides.
#pragma once

#include <vector>

namespace ravlon::fleet {

// Returns the signals the fleet changes from their defaults (the stop
// signals of base/interrupt.h, SIGCHLD, SIGPIPE and SIGXFSZ): a load must
// start with them back at their defaults.
std::vector<int> fleetHandledSignals();

// Installs the handlers, ignores SIGPIPE and SIGXFSZ. Returns false when the
// handling cannot be set up.
bool installFleetSignals();

// Returns the number of the first stop signal, 0 while none came.
int firstStopSignal();

// Returns the number of the second stop signal, 0 while none came.
int secondStopSignal();

// Returns the descriptor that turns readable when a signal (a child's end
// included) came since the last drainFleetSignals.
int fleetSignalFd();

// Empties the wake-up, so that the next poll waits for the next signal.
void drainFleetSignals();

}  // namespace ravlon::fleet
