#include "fleet/schedule/night.h"

#include <algorithm>
#include <unordered_map>

#include "base/command_line.h"
#include "fleet/words/text.h"

namespace ravlon::fleet {

int nightAttempt(const ResumeOutcomes& reports, const Environment& env) {
  int attempt = reports.highestAttempt() + 1;
  // A restart count that is no number counts nothing: the report numbers
  // the attempts all the same.
  if (const std::optional<std::string> restarts = env.get("SLURM_RESTART_COUNT")) {
    if (const auto count = readNumber(*restarts, 0, 999999)) {
      attempt = std::max(attempt, static_cast<int>(*count) + 1);
    }
  }
  return attempt;
}

void giveUpLastingFailure(TerminalOutcome& outcome, int giveUpAfter) {
  Judgement& judgement = outcome.judgement;
  const int tries = outcome.earlierTries + outcome.tries;
  if (giveUpAfter <= 0 || judgement.verdict == Verdict::kLoaded || !judgement.passing ||
      tries < giveUpAfter) {
    return;
  }
  judgement.verdict = Verdict::kFailedForGood;
  judgement.passing = false;
  judgement.reason += ", given up after " + std::to_string(tries) + " tries in all attempts";
}

std::vector<TerminalOutcome> wholeNight(const std::vector<std::string>& selection,
                                        const std::vector<TerminalOutcome>& outcomes,
                                        const ResumeOutcomes& reports) {
  std::unordered_map<std::string, const TerminalOutcome*> ran;
  for (const TerminalOutcome& o : outcomes) ran.emplace(o.name, &o);
  std::vector<TerminalOutcome> night;
  night.reserve(selection.size());
  for (const std::string& name : selection) {
    if (const auto found = ran.find(name); found != ran.end()) {
      night.push_back(*found->second);
      continue;
    }
    const ReportRecord* record = reports.last(name);
    if (record == nullptr || !reports.loaded(name)) continue;
    // The earlier load as its line gave it: exit 0, result 200, a clean row.
    TerminalOutcome earlier;
    earlier.name = name;
    earlier.tries = std::max(record->tries, 1);
    earlier.attempt = record->attempt;
    earlier.final = true;
    earlier.judgement = {Verdict::kLoaded, {}, false};
    earlier.last.startMillis = record->startMillis.value_or(0);
    earlier.last.durationMillis = record->durationMillis;
    earlier.last.exited = true;
    earlier.last.after.found = true;
    earlier.fromEarlierAttempt = true;
    night.push_back(std::move(earlier));
  }
  return night;
}

std::string attemptText(int attempt, const std::vector<TerminalOutcome>& night) {
  std::size_t earlier = 0;
  for (const TerminalOutcome& o : night) earlier += o.fromEarlierAttempt ? 1 : 0;
  if (attempt <= 1 && earlier == 0) return {};
  return "attempt " + std::to_string(attempt) + " of the night: " + terminalCount(earlier) +
         " loaded by earlier attempts, " + std::to_string(night.size() - earlier) +
         " tried in this one\n";
}

}  // namespace ravlon::fleet
