// Reading earlier reports to resume a fleet: which terminals they show as
// loaded, so that a new run loads only the others.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/status.h"

namespace ravlon::fleet {

// What a terminal's line of a report says.
struct ReportRecord {
  std::string outcome;
  int tries = 0;    // in every attempt up to the line ("tries"; 0 when missing)
  int attempt = 1;  // the attempt that wrote it ("attempt"; 1 when missing)
  // The latest try's start ("start", ISO 8601) and duration, when given.
  std::optional<int64_t> startMillis;
  int64_t durationMillis = 0;
};

// Calls `take` with each line of `text`, the content of a report, without
// its line end; returns done once every line is taken, otherwise "line N:
// why" with the first refusal of `take` (an empty text takes the line). A
// last line without its line end was cut short (the fleet was killed while
// writing it): it is passed over, and `note` says so.
Status forEachReportLine(std::string_view text, std::string& note,
                         const std::function<std::string(std::string_view line)>& take);

// The outcome each terminal had in the reports read so far, by the
// terminal's name as the report gives it (UTF-8). A later line for a
// terminal replaces an earlier one.
class ResumeOutcomes {
 public:
  // Returns done once every line of `text`, the content of a report, is
  // taken; otherwise "line N: why", and nothing of the report is taken. A last line without its
  // line end was cut short (the fleet was killed while writing it): it is passed over, and `note`
  // says so.
  Status read(std::string_view text, std::string& note);

  // Returns true when the last line read for the terminal `name` (as the
  // fleet holds it) shows it loaded.
  bool loaded(std::string_view name) const;

  // Returns the last line read for the terminal `name` (as the fleet holds
  // it), or null when no report has one.
  const ReportRecord* last(std::string_view name) const;

  // Returns the highest attempt of any line read; 0 when none was read.
  int highestAttempt() const { return highestAttempt_; }

 private:
  std::unordered_map<std::string, ReportRecord> records_;
  int highestAttempt_ = 0;
};

// Returns the names of `names` that `reports` do not show as loaded, in order.
std::vector<std::string> namesToResume(const std::vector<std::string>& names,
                                       const ResumeOutcomes& reports);

}  // namespace ravlon::fleet
