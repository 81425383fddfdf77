// Reading earlier reports to resume a fleet: which terminals they show as
// loaded, so that a new run loads only the others.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fleet/fleet_status.h"

namespace ravlon::fleet {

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

 private:
  std::unordered_map<std::string, std::string> outcomes_;
};

// Returns the names of `names` that `reports` do not show as loaded, in order.
std::vector<std::string> namesToResume(const std::vector<std::string>& names,
                                       const ResumeOutcomes& reports);

}  // namespace ravlon::fleet
