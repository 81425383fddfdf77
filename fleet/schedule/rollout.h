// A rollout in steps: a canary of a few terminals loaded first, the rest only
// when every one of them loaded; and a failure budget past which the fleet
// starts no further load. Both count within one fleet process (one share).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "fleet/schedule/runner.h"

namespace ravlon::fleet {

// The terminals in the order they are loaded: the canary first.
struct RolloutPlan {
  std::vector<std::string> canary;
  std::vector<std::string> rest;
};

// Returns done with `plan` holding `names` split into the canary and the
// rest: the first `count` names, or, when `canaryNames` is given, those it
// names (in the order of `names`); with neither, no canary. Fails when the
// canary is larger than the selection or names a terminal outside it.
Status planCanary(const std::vector<std::string>& names, std::size_t count,
                  const std::vector<std::string>* canaryNames, RolloutPlan& plan);

// Returns the lasting failures allowed among `selected` terminals: `count`,
// or `percent` of them (more failures than that spend the budget); none
// given: no bound.
std::size_t failureBudget(std::size_t selected, std::optional<std::size_t> count,
                          std::optional<int> percent);

// How a rollout ended.
struct RolloutResult {
  int stopSignal = 0;         // the signal that stopped the fleet; 0: none
  bool canaryFailed = false;  // a canary terminal did not load: the rest not started
  bool budgetSpent = false;   // more terminals failed for good than allowed
  // The status with which the fleet's session stayed lost (FleetEnd); 0: none.
  int32_t sessionLost = 0;
};

// Loads the canary, then, when every canary terminal loaded, the rest, with
// one failure budget of `config.maxFailed` over both. `outcomes` receives one
// entry per terminal in the plan's order; the terminals never started are
// told to `observer` as finished. `canaryPassed`, when given, is told the
// line canaryPassedText before the rest start. A canary that did not load
// because the fleet's session stayed lost is no failed canary: the rest is
// not started, for the same cause.
RolloutResult runRollout(const FleetConfig& config, const RolloutPlan& plan, TerminalTable& table,
                         SessionKeeper* session, FleetObserver& observer,
                         std::vector<TerminalOutcome>& outcomes,
                         const std::function<void(const std::string&)>& canaryPassed = {});

// Returns the line of a canary that loaded: "the canary passed: 2 of 2
// canary terminals loaded, the other 38 terminals follow".
std::string canaryPassedText(const RolloutPlan& plan);

// Returns the fleet's exit code once its run is over: 128 + the signal
// that stopped it; 1 when the canary failed or the budget is spent; 0 when
// every terminal loaded; 75 (EX_TEMPFAIL) when every failure may pass, so
// that an engine can run the fleet again later; 1 for a lasting failure.
// `firstSignal` and `secondSignal` are the stop signals as they stand at
// the end: one that came after the last load ended, while the report and
// metrics were written, stopped the fleet as well. A second signal that
// left loads running gives the code, as it would had it ended the process.
int fleetExitCode(const std::vector<TerminalOutcome>& outcomes, const RolloutResult& result,
                  int firstSignal, int secondSignal);

// Returns the summary's line on what stopped a rollout early, or empty:
// "the canary failed: 1 of 2 canary terminals did not load, the other 38
// terminals were not started", "the failure budget is spent: 4 terminals
// failed, more than the 3 allowed; no further load started" or "the fleet's
// database session is lost, status -12541 (no database server listening):
// 12 terminals not started".
std::string rolloutStopText(const RolloutResult& result, const RolloutPlan& plan,
                            const std::vector<TerminalOutcome>& outcomes, std::size_t maxFailed);

}  // namespace ravlon::fleet
