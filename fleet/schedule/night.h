// The night's record across attempts: a fleet requeued, restarted or run
// again over the same report tries only what did not load, numbers its
// attempt, counts every terminal's tries in all attempts, gives up a
// passing failure that lasts, and sums up the whole night.
#pragma once

#include <string>
#include <vector>

#include "base/secrets.h"
#include "fleet/input/resume_report.h"
#include "fleet/schedule/runner.h"

namespace ravlon::fleet {

// Returns this fleet's attempt of the night: one more than the highest
// attempt of the reports read, and at least one more than the requeues Slurm
// counts (SLURM_RESTART_COUNT in `env`), since an attempt ended before its
// first line leaves none.
int nightAttempt(const ResumeOutcomes& reports, const Environment& env);

// Makes a passing failure of `outcome` lasting once it has been tried
// `giveUpAfter` times in all attempts (0: never), saying so in its reason.
void giveUpLastingFailure(TerminalOutcome& outcome, int giveUpAfter);

// Returns the whole night in the order of `selection`: the outcome of this
// attempt for each terminal it ran (`outcomes`), and for a terminal that
// `reports` show as loaded, that earlier load (its attempt, tries, start and
// duration), so that the summary, the metrics and the exit code speak for
// every terminal.
std::vector<TerminalOutcome> wholeNight(const std::vector<std::string>& selection,
                                        const std::vector<TerminalOutcome>& outcomes,
                                        const ResumeOutcomes& reports);

// Returns the summary's line on the attempt, or empty for a first attempt
// that left nothing out: "attempt 3 of the night: 450 terminals loaded by
// earlier attempts, 30 tried in this one".
std::string attemptText(int attempt, const std::vector<TerminalOutcome>& night);

}  // namespace ravlon::fleet
