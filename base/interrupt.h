// The run's reaction to SIGTERM, SIGINT and SIGHUP: the first one is recorded
// and wakes every bounded wait, so that the run can end its load cleanly; a
// second one ends the process at once. This flag and its wake-up pipe are the
// only process-wide state of the tool besides what the run owns.
#pragma once

#include <string>

namespace ravlon {

// Returns 0 once the handlers are installed (with SA_RESTART, so log and
// console writes resume) and SIGPIPE is ignored, or the errno of the failure.
int installInterruptHandlers();

// Returns the number of the first signal received, 0 while none came.
int interruptSignal();

// Returns the exit code of a run that `signal` ended: 128 + its number; in
// the Windows build 0xC000013A for every console event, what Windows itself
// reports for a program ended by Ctrl-C.
int interruptExitCode(int signal);

// Returns a descriptor that turns readable once a signal has come (and
// stays so), for the poll sets of the bounded waits; -1 while the handlers
// are not installed and once endInterruptibleWaits was called. A wait asks
// for it each time it begins.
int interruptWakeFd();

// From now on no wait ends for a signal: the run calls it once it has taken
// the signal's path, and when it begins its last steps (end mark, commit,
// result line), which a signal must not cut short. Signals still count for
// interruptSignal and the exit code.
void endInterruptibleWaits();

// Returns the name of a signal the handlers take ("SIGTERM", "SIGINT",
// "SIGHUP"), or "SIG" followed by its number.
std::string signalName(int signal);

// A wake-up for a helper program's own poll loop, which its signal handler
// sets off: readable from the first wake on, until drained.
struct WakePipe {
  int readFd = -1;  // the end to poll
  int writeFd = -1;
};

// Returns 0 once `pipe` is open, both ends non-blocking and not inherited
// by child processes, or the errno of the failure.
int openWakePipe(WakePipe& pipe);

// Makes `pipe` readable; safe in a signal handler (errno is kept).
void wakeUp(const WakePipe& pipe);

// Reads what `pipe` holds, so that it turns readable again with the next
// wake only.
void drainWakePipe(const WakePipe& pipe);

}  // namespace ravlon
