/*
 * Gathers the facts of a run as they become known and writes them as one metrics text when it
 * ends. Opening reads the earlier file, from which the last finish and earlier successes are
 * carried over. Both ways out return the caller's exit code even when the write fails, and write
 * nothing without a successful open.
 */
#include "fleet/output/run_metrics.h"

#include <algorithm>

namespace ravlon::fleet {

RunMetrics::RunMetrics(int64_t startMillis, std::FILE* errors) : errors_(errors) {
  facts_.startMillis = startMillis;
}

Status RunMetrics::open(const std::string& path, std::size_t limit) {
  const Status opened = file_.open(path, limit, earlierText_);
  // Leaves opened_ false, which turns both ways out into plain returns of the exit code.
  if (!opened.ok()) return opened;
  opened_ = true;
  path_ = path;
  facts_.earlierFinished = readEarlierFinished(earlierText_);
  return Status::done();
}

void RunMetrics::setShard(uint32_t index, uint32_t count) {
  facts_.shardIndex = index;
  facts_.shardCount = count;
}

void RunMetrics::setSelection(const std::vector<std::string>& selection) {
  selection_ = selection;
  selectionKnown_ = true;
}

int RunMetrics::stopped(const char* check, int exitCode) {
  if (!opened_) return exitCode;
  facts_.endMillis = wallMillis();
  facts_.stoppedBy = check;
  facts_.exitCode = exitCode;
  // A null selection means the terminals are not known yet, which differs from a known but empty
  // selection.
  write(stoppedMetricsText(facts_, earlierText_, selectionKnown_ ? &selection_ : nullptr));
  return exitCode;
}

int RunMetrics::finished(const std::vector<TerminalOutcome>& outcomes, int exitCode,
                         int stopSignal) {
  if (!opened_) return exitCode;
  // A signal that came before the first load ended the run as a failed
  // check does, whatever the terminals were.
  const bool started = std::any_of(outcomes.begin(), outcomes.end(),
                                   [](const TerminalOutcome& o) { return o.tries > 0; });
  if (stopSignal != 0 && !started) facts_.stoppedBy = kCheckSignal;
  facts_.endMillis = wallMillis();
  facts_.exitCode = exitCode;
  write(metricsText(outcomes, facts_, readEarlierSuccesses(earlierText_), selection_));
  return exitCode;
}

void RunMetrics::write(const std::string& text) {
  if (!opened_) return;
  // A failed write is reported but not tried again, since opened_ is cleared either way.
  if (const Status written = file_.write(text); !written.ok()) {
    std::fprintf(errors_, "ravlon-fleet: the metrics file %s could not be written: %s\n",
                 path_.c_str(), written.reason().c_str());
  }
  // Written once: the first way out is the run's.
  opened_ = false;
}

}  // namespace ravlon::fleet
