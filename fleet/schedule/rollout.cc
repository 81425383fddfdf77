/*
 * Splits the selected terminals into a canary and a rest, loads the two one after the other
 * through runFleet, and turns the end of the run into a closing line and an exit code. planCanary
 * and failureBudget work out the plan and the bound that runRollout takes; runRollout fills the
 * outcomes in plan order, canary entries first. The texts and the exit code read these outcomes
 * with the RolloutResult, whose flags can be set side by side, so the order in which they are
 * tested decides what is told.
 */
#include "fleet/schedule/rollout.h"

#include <algorithm>
#include <unordered_set>

#include "fleet/words/database_causes.h"
#include "fleet/words/text.h"

namespace ravlon::fleet {
namespace {

// Terminals never tried and loads left running do not count, as neither has ended in a failure.
std::size_t countFailed(const std::vector<TerminalOutcome>& outcomes) {
  std::size_t failed = 0;
  for (const TerminalOutcome& o : outcomes) {
    if (o.tries > 0 && !o.leftRunning && o.judgement.verdict != Verdict::kLoaded) ++failed;
  }
  return failed;
}

}  // namespace

Status planCanary(const std::vector<std::string>& names, std::size_t count,
                  const std::vector<std::string>* canaryNames, RolloutPlan& plan) {
  // Clears what an earlier call left. Every refusal below returns before a name is added, so a
  // failed call leaves both lists empty.
  plan = RolloutPlan();
  if (canaryNames == nullptr) {
    if (count > names.size()) {
      return Status::failed("--canary " + std::to_string(count) + " is larger than the " +
                            std::to_string(names.size()) + " terminals selected");
    }
    // The check above keeps `count` within the list, so both ranges are valid: 0 leaves the canary
    // empty, the full size leaves the rest empty.
    plan.canary.assign(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(count));
    plan.rest.assign(names.begin() + static_cast<std::ptrdiff_t>(count), names.end());
    return Status::done();
  }
  // With a list given, `count` is not looked at. All its names are checked before the split
  // starts.
  const std::unordered_set<std::string> selected(names.begin(), names.end());
  for (const std::string& name : *canaryNames) {
    if (selected.count(name) == 0) {
      return Status::failed("the canary terminal " + shownName(name) +
                            " is not among the terminals selected");
    }
  }
  if (canaryNames->empty()) return Status::failed("the canary list names no terminal");
  const std::unordered_set<std::string> canary(canaryNames->begin(), canaryNames->end());
  // Walking `names` rather than the canary list keeps the fleet's order, and a name listed twice
  // in the canary list is still loaded once.
  for (const std::string& name : names) {
    (canary.count(name) != 0 ? plan.canary : plan.rest).push_back(name);
  }
  return Status::done();
}

// A count wins over a percentage. The product is taken before the division: 10 percent of 45 is
// 450 / 100 = 4, where dividing first would give 0.
std::size_t failureBudget(std::size_t selected, std::optional<std::size_t> count,
                          std::optional<int> percent) {
  if (count) return *count;
  // More failures than P% of the selection: F > P * S / 100, which for whole
  // F is F > floor(P * S / 100).
  if (percent) return selected * static_cast<std::size_t>(*percent) / 100;
  return SIZE_MAX;
}

RolloutResult runRollout(const FleetConfig& config, const RolloutPlan& plan, TerminalTable& table,
                         SessionKeeper* session, FleetObserver& observer,
                         std::vector<TerminalOutcome>& outcomes,
                         const std::function<void(const std::string&)>& canaryPassed) {
  RolloutResult result;
  outcomes.clear();
  std::vector<TerminalOutcome> rest;
  if (!plan.canary.empty()) {
    const FleetEnd end = runFleet(config, plan.canary, table, session, observer, outcomes);
    result.stopSignal = end.stopSignal;
    result.sessionLost = end.sessionLost;
    // A lost session is not blamed on the canary. A stop signal can leave canary terminals untried
    // and so set canaryFailed beside stopSignal; the closing line and the exit code look at the
    // signal first.
    for (const TerminalOutcome& o : outcomes) {
      if (result.sessionLost != 0) break;
      if (o.judgement.verdict != Verdict::kLoaded || o.tries == 0 || o.leftRunning) {
        result.canaryFailed = true;
      }
    }
  }
  const std::size_t failed = countFailed(outcomes);
  if (result.stopSignal == 0 && !result.canaryFailed && result.sessionLost == 0 &&
      failed <= config.maxFailed) {
    if (!plan.canary.empty() && canaryPassed) canaryPassed(canaryPassedText(plan));
    FleetConfig later = config;
    // One budget over both steps.
    if (later.maxFailed != SIZE_MAX) later.maxFailed -= failed;
    const FleetEnd end = runFleet(later, plan.rest, table, session, observer, rest);
    result.stopSignal = end.stopSignal;
    result.sessionLost = end.sessionLost;
  } else {
    // runFleet is not called for these, so their entries are made and told to the observer here;
    // their tries stay 0.
    for (const std::string& name : plan.rest) {
      TerminalOutcome never = freshOutcome(config, name);
      never.final = true;
      // Not started for the canary's cause: the session, when it was that.
      if (result.sessionLost != 0) never.judgement = notStartedJudgement(result.sessionLost);
      observer.finished(never);
      rest.push_back(std::move(never));
    }
  }
  // Without a canary the rest is the whole run: taken over, not copied.
  if (outcomes.empty()) {
    outcomes = std::move(rest);
  } else {
    // Canary entries must stay in front: rolloutStopText finds them by position.
    outcomes.insert(outcomes.end(), std::make_move_iterator(rest.begin()),
                    std::make_move_iterator(rest.end()));
  }
  // Compared with the whole budget, not with what the second step had left, because `outcomes` now
  // holds both steps.
  result.budgetSpent = countFailed(outcomes) > config.maxFailed;
  return result;
}

// Takes for granted that every canary terminal loaded: it prints the canary's size twice and
// checks no outcome.
std::string canaryPassedText(const RolloutPlan& plan) {
  const std::size_t n = plan.canary.size();
  std::string text = "the canary passed: " + std::to_string(n) + " of " + std::to_string(n) +
                     " canary terminal" + (n == 1 ? "" : "s") + " loaded";
  if (plan.rest.empty()) return text + ", no other terminal selected\n";
  return text + ", the other " + terminalCount(plan.rest.size()) + " follow\n";
}

// The first cause that applies gives the line. One failed canary terminal with a budget of 0 sets
// both canaryFailed and budgetSpent, and only the canary is named.
std::string rolloutStopText(const RolloutResult& result, const RolloutPlan& plan,
                            const std::vector<TerminalOutcome>& outcomes, std::size_t maxFailed) {
  if (result.stopSignal != 0) return {};
  if (result.sessionLost != 0) {
    std::size_t notStarted = 0;
    for (const TerminalOutcome& o : outcomes) {
      if (o.tries == 0) ++notStarted;
    }
    return "the fleet's database session is lost, " + databaseStatusText(result.sessionLost) +
           ": " + std::to_string(notStarted) + " terminal" + (notStarted == 1 ? "" : "s") +
           " not started\n";
  }
  if (result.canaryFailed) {
    std::size_t missed = 0;
    // A load left running counts as missed too, since the scheduler gives it the verdict kFailed.
    for (std::size_t i = 0; i < plan.canary.size() && i < outcomes.size(); ++i) {
      if (outcomes[i].judgement.verdict != Verdict::kLoaded || outcomes[i].tries == 0) ++missed;
    }
    return "the canary failed: " + std::to_string(missed) + " of " +
           std::to_string(plan.canary.size()) + " canary terminals did not load, the other " +
           std::to_string(plan.rest.size()) + " terminals were not started\n";
  }
  if (result.budgetSpent) {
    return "the failure budget is spent: " + std::to_string(countFailed(outcomes)) +
           " terminals failed, more than the " + std::to_string(maxFailed) +
           " allowed; no further load started\n";
  }
  return {};
}

int fleetExitCode(const std::vector<TerminalOutcome>& outcomes, const RolloutResult& result,
                  int firstSignal, int secondSignal) {
  // Every failure may pass: sysexits' EX_TEMPFAIL, which engines requeue.
  constexpr int kTryAgainLater = 75;
  const bool abandoned = std::any_of(outcomes.begin(), outcomes.end(),
                                     [](const TerminalOutcome& o) { return o.leftRunning; });
  // The second signal matters only when a load was left running. Otherwise the signal runFleet
  // returned comes first, then one that arrived after it. SIGINT (2) gives 130, SIGTERM (15) gives
  // 143.
  const int signal =
      abandoned ? secondSignal : (result.stopSignal != 0 ? result.stopSignal : firstSignal);
  if (signal != 0) return 128 + signal;
  // A canary that failed or a spent budget is a lasting failure.
  if (result.canaryFailed || result.budgetSpent) return 1;
  bool failed = false;
  // One lasting failure settles the code at 1, however many others may pass; 75 needs every
  // failure to be a passing one.
  for (const TerminalOutcome& outcome : outcomes) {
    if (outcome.judgement.verdict == Verdict::kLoaded) continue;
    if (!outcome.judgement.passing) return 1;
    failed = true;
  }
  return failed ? kTryAgainLater : 0;
}

}  // namespace ravlon::fleet
