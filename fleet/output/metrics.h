// The metrics file: how the fleet's last run went, in the Prometheus text
// exposition format, for node_exporter's textfile collector.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/replace_target.h"
#include "base/status.h"
#include "fleet/schedule/runner.h"

namespace ravlon::fleet {

// What the metrics say of the run as a whole.
struct FleetRunFacts {
  int64_t startMillis = 0;  // wall clock, milliseconds since the epoch
  int64_t endMillis = 0;
  uint32_t shardIndex = 0;  // from 1; 0: not sharded
  uint32_t shardCount = 0;
  int exitCode = 0;       // the fleet's
  std::string stoppedBy;  // the check that ended the run before its first load; empty when none did
  // The end of the last run that went through its loads, as an earlier
  // metrics file holds it ("0" when none did); replaced by this run's end
  // when this run did.
  std::string earlierFinished = "0";
  int attempt = 1;  // the attempt of the night
};

// The last successful loads an earlier metrics file holds: the terminal
// label's value as written there (escaped) to the sample's value text.
using EarlierSuccesses = std::unordered_map<std::string, std::string>;

// Returns done when `path` names a file the textfile collector reads (a name
// ending in ".prom" after something), otherwise why not.
Status checkMetricsPath(const std::string& path);

// Returns `utf8` as a label value between its quotes: backslash, quote and
// line feed escaped, as the text format asks.
std::string labelEscaped(std::string_view utf8);

// Returns the last successful loads recorded in the text of an earlier
// metrics file; lines it does not know are passed over.
EarlierSuccesses readEarlierSuccesses(std::string_view text);

// Returns the end of the last finished run recorded in the text of an
// earlier metrics file, "0" when it holds none.
std::string readEarlierFinished(std::string_view text);

// Returns the metrics text of a run: per terminal its last success, the
// outcome, row status, exit code, duration and lasting failure of its last
// try; for the fleet its outcome, exit code, the check that stopped it, the
// terminals by outcome, the rows found active, its start, end, duration and
// attempt of the night, and the end of the last finished run (labelled with
// the share when sharded). `outcomes` is the whole night (wholeNight): a
// terminal loaded by an earlier attempt counts as loaded, with that load's
// time. A terminal of `kept` that this run did not load keeps its
// success time from `earlier` (0 when it never loaded, so that an alert on
// a day without a success fires for it), in the order of `kept`, the run's
// selection before anything was left out, so that a terminal that left the
// selection drops out of the file.
std::string metricsText(const std::vector<TerminalOutcome>& outcomes, const FleetRunFacts& facts,
                        const EarlierSuccesses& earlier, const std::vector<std::string>& kept);

// Returns the metrics text of a run that a check ended before its first
// load: the fleet's series as metricsText gives them, the terminals' series
// carried over from the text of the earlier file as they were. With the
// run's `selection` (null when it stopped before it knew it) only those of
// its terminals are carried, and one new to the file reads 0 as never loaded.
std::string stoppedMetricsText(const FleetRunFacts& facts, std::string_view earlierText,
                               const std::vector<std::string>* selection = nullptr);

// The metrics file, resolved when the fleet starts and replaced when it
// ends, in the folder it was resolved to.
class MetricsFile {
 public:
  // Returns done once `path` is resolved (every link on it checked as
  // CheckedPath does), the earlier metrics file read into `earlier` (empty
  // when there is none) and its folder found writable; the temporary files
  // that a fleet killed while writing left there are removed. Otherwise why
  // the file cannot be had: a refused link, no regular file, more than
  // `limit` bytes.
  Status open(const std::string& path, std::size_t limit, std::string& earlier);
  // Returns done once `text` replaced the file in one step (written to a
  // temporary file of the same folder whose name does not end in ".prom",
  // locked until it is renamed, synced, renamed over whatever file is there
  // now), readable by all; otherwise why it could not.
  Status write(std::string_view text);

 private:
  ReplaceTarget target_;
};

}  // namespace ravlon::fleet
