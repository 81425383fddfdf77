// The run's reaction to SIGTERM, SIGINT and SIGHUP: the first one is recorded
// and wakes every bounded wait, so that the run can end its load cleanly; a
// second one ends the process at once. This flag and its wake-up pipe are the
// only process-wide state of the tool besides what the run owns.
#pragma once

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

// Returns a descriptor that turns readable once a signal has come, for the
// poll sets of the bounded waits; -1 while the handlers are not installed.
int interruptWakeFd();

}  // namespace ravlon
