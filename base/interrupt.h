// The run's reaction to the signals that would end it: every signal that
// can be caught and whose default action ends the process (SIGTERM, SIGINT,
// SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, the real-time signals, ...)
// is recorded and wakes every bounded wait, so that the run can end its
// load cleanly. The program faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT, SIGTRAP, SIGSYS) keep their default action; SIGXFSZ and SIGPIPE
// are ignored, so that a write past a file-size limit or to a console that
// went away fails instead of ending the run. A further signal never cuts the
// run's way to its end short: that way has one bound of its own instead
// (kEndPathSeconds). This state and its wake-up pipe are the only
// process-wide state of the tool besides what the run owns.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ravlon {

// The longest time the end of an interrupted run (status, end mark, commit,
// result line) may take in all, counted from the later of the first signal
// and the start of the end (beginEndPath).
inline constexpr int kEndPathSeconds = 20;

// The clock of every bounded wait.
using WaitClock = std::chrono::steady_clock;

// Returns the stop signals: those that end every program of the tool
// cleanly, the ones above (SIGHUP, SIGINT, SIGQUIT, SIGALRM, SIGTERM,
// SIGUSR1, SIGUSR2, SIGXCPU, SIGPROF, SIGVTALRM, SIGIO, SIGPWR, SIGSTKFLT and
// the real-time signals); in the Windows build the signals that its console
// events stand for (SIGINT, SIGBREAK, SIGTERM).
const std::vector<int>& stopSignals();

// A program's own handler of the stop signals; it runs in a signal handler.
using StopHandler = void (*)(int signal);

// Returns 0 once `handler` takes every stop signal (with SA_RESTART, so
// that writes resume; while it runs, the other stop signals wait) and
// SIGPIPE and SIGXFSZ are ignored, or the errno of the first failure (the
// others are installed all the same). For a helper program with a poll loop
// of its own; the load and the settings tool take installInterruptHandlers.
int installStopHandler(StopHandler handler);

// Returns 0 once the handlers are installed (with SA_RESTART, so log and
// console writes resume) and SIGPIPE and SIGXFSZ are ignored, or the errno
// of the first failure (the others are installed all the same).
int installInterruptHandlers();

// Returns the number of the first signal received, 0 while none came.
int interruptSignal();

// Returns the exit code of a run that `signal` ended: 128 + its number; in
// the Windows build 0xC000013A for every console event, what Windows itself
// reports for a program ended by Ctrl-C.
int interruptExitCode(int signal);

// Returns a descriptor that turns readable once a signal has come (and
// stays so), for the poll sets of the bounded waits; -1 while the handlers
// are not installed and once beginEndPath was called. A wait asks for it
// each time it begins.
int interruptWakeFd();

// Returns true when a signal ends a wait that begins now: the handlers are
// installed, no signal has come yet and the run is not on its way to its
// end. A wait that begins after a signal keeps its bound.
bool signalEndsWaits();

// The run calls it once it takes its way to its end, whether a signal sent
// it there or its work is done. From now on no wait ends for a signal
// (signals still count for interruptSignal and the exit code), and once a
// signal has come the waits share the end's bound (endPathDeadline).
void beginEndPath();

// Returns true once beginEndPath was called.
bool endPathBegun();

// Returns when the end of an interrupted run must be over: kEndPathSeconds
// after the later of beginEndPath and the first signal; WaitClock's largest
// time point while no signal came or the end has not begun.
WaitClock::time_point endPathDeadline();

// Returns `deadline`, or the end's deadline when that comes first.
WaitClock::time_point boundedByEndPath(WaitClock::time_point deadline);

// Returns `waitMillis` (no bound when negative), or the milliseconds left of
// the end's bound (at least 0) when they are fewer.
int64_t boundedByEndPath(int64_t waitMillis);

namespace interrupt_detail {
// The platform's part: when the first signal came, in WaitClock's
// nanoseconds since its epoch; 0 while none came.
int64_t firstSignalNanos();
// Ends the waits' watch of the signals (interruptWakeFd turns -1).
void stopWatchingSignals();
}  // namespace interrupt_detail

// Returns the name of a signal the handlers take ("SIGTERM", "SIGINT",
// "SIGQUIT", "SIGRTMIN+3", ...), or "SIG" followed by its number.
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
