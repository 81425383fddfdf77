// What ravlon-fleet shows: a progress line on a terminal (standard error),
// otherwise a line per finished try on standard output; the summary at the
// end. Texts are UTF-8.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "fleet/output/report.h"
#include "fleet/schedule/runner.h"

namespace ravlon::fleet {

// Returns the name of a signal: "SIGTERM", "SIGRTMIN+3" or "signal 64".
std::string signalText(int signal);

// Returns the line of a finished try: "loaded t1 (1.2 s)", or "failed t1
// (0.3 s): <reason>" with ", tried again later" when another try comes.
std::string tryLine(const TerminalOutcome& outcome, bool again);

// Returns the progress line: "loaded 12, failed 1, running 8 of 40, 0:42
// elapsed, about 1:10 left".
std::string progressLine(const FleetCounts& counts);

// Returns the words for a row found active: "found active since
// 2026-12-18 10:21:21: an earlier load did not end, or one is running now".
std::string foundActiveText(const std::string& since);

// Returns the summary: each failed terminal with its reason, the rows found
// active, then the totals; `stopSignal` names the signal that stopped the
// fleet (0: none).
// `stopText`, when not empty, is the line on what else stopped the fleet
// early (the canary, the failure budget).
std::string summaryText(const std::vector<TerminalOutcome>& outcomes, int stopSignal,
                        int64_t elapsedMillis, const std::string& stopText = "");

class ConsoleObserver : public FleetObserver {
 public:
  // `progressOut` set: the progress line goes there, updated in place.
  ConsoleObserver(std::FILE* out, std::FILE* progressOut, ReportFile* report)
      : out_(out), progressOut_(progressOut), report_(report) {}

  void tryEnded(const TerminalOutcome& outcome, bool again) override;
  void finished(const TerminalOutcome& outcome) override;
  void progress(const FleetCounts& counts) override;
  // Says `text` on standard error, on a line of its own.
  void sessionNote(const std::string& text) override;
  // Clears the progress line, so that the summary starts on a line of its own.
  void endProgress();

  // Returns false once a report line could not be written.
  bool reportWritten() const { return reportOk_; }
  // Returns the time since the fleet began, as last told.
  int64_t elapsedMillis() const { return elapsedMillis_; }

 private:
  std::FILE* out_;
  std::FILE* progressOut_;
  ReportFile* report_;
  bool reportOk_ = true;
  std::string shown_;  // the progress line on screen
  int64_t elapsedMillis_ = 0;
};

}  // namespace ravlon::fleet
