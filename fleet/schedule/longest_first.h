// Starting the longest loads first: the durations that an earlier run's
// report gives, and the order of starts they ask for, so that a slow
// terminal late in the list no longer makes the whole run wait for it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/status.h"

namespace ravlon::fleet {

// The seconds each terminal's last load took in the reports read so far,
// by the terminal's name as the report gives it (UTF-8).
class EarlierDurations {
 public:
  // Returns done once every line of `text`, the content of a report, is
  // taken; otherwise "line N: why", and nothing of the report is taken. A
  // later line for a terminal replaces an earlier one; a line without a
  // duration (never started, left running) forgets it. A last line without
  // its line end was cut short: it is passed over, and `note` says so.
  Status read(std::string_view text, std::string& note);

  // Returns the seconds of the last load read for `name` (as the fleet
  // holds it), or nothing when no report gives one.
  std::optional<double> seconds(std::string_view name) const;

 private:
  std::unordered_map<std::string, double> seconds_;
};

// Returns the indexes of `names` in the order to start them: first the
// terminals without a known duration (nothing says they are quick) in list
// order, then the others longest first, equal durations in list order.
std::vector<std::size_t> longestFirstOrder(const std::vector<std::string>& names,
                                           const EarlierDurations& durations);

}  // namespace ravlon::fleet
