// The page of a night: one self-contained HTML page made from the fleet's
// reports, for the operator in the morning. It loads nothing from outside
// (no script, style sheet, font or image; its Content-Security-Policy
// forbids them), and every text of a report stands in it escaped.
#pragma once

#include <cstdint>
#include <string>

#include "fleet/output/night_reports.h"

namespace ravlon::fleet {

// Returns the page: the counts of the terminals by outcome (each terminal
// by its last line), the terminals not loaded first with their causes in
// words and since when they fail (within the reports, and their last
// success where `successes`, from a metrics file, is given), each report
// with its share and counts, the terminals tried in more than one run or
// more than once, the loads over time as an SVG timeline, the loaded
// terminals, and the notes on lines passed over. `madeMillis` is the time
// the page is made, since the epoch.
std::string nightPage(const NightReports& reports, const LastSuccesses* successes,
                      int64_t madeMillis);

}  // namespace ravlon::fleet
