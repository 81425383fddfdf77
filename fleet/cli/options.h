// The command line of ravlon-fleet, which loads many terminals of one
// installation by running ravlon-load once per terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"

namespace ravlon::fleet {

// Most loads at once: each holds a database session and a descriptor of
// the fleet's own (checked against the open-file limit when it runs).
inline constexpr int kMaxJobs = 1024;
// The default number of loads at once never exceeds this.
inline constexpr int kDefaultJobsLimit = 16;

struct FleetOptions {
  std::string mode;                    // *GEN or *STO, as given
  std::vector<std::string> terminals;  // named on the command line
  std::vector<std::string> fromFiles;  // --from, "-" for standard input
  bool all = false;                    // --all: every row of the terminal table
  int jobs = 0;                        // 0: the default
  int retries = 0;
  int retryPauseSeconds = 60;
  uint32_t shardIndex = 0;  // from 1; 0: no --shard, or --shard auto
  uint32_t shardCount = 0;  // with shardAuto: N of auto/N, 0 for auto
  bool shardAuto = false;   // the share comes from the batch engine
  int killAfterSeconds = 25;
  int giveUpAfter = 0;  // --give-up-after: 0, never
  int sessions = -1;    // --sessions: -1 asks the database, 0 asks nothing
  std::string reportPath;
  std::string metricsPath;               // --metrics: ends in .prom
  std::vector<std::string> resumePaths;  // --resume: earlier reports
  // --longest-first: earlier reports, whose durations order the starts.
  std::vector<std::string> longestFirstPaths;
  bool preview = false;  // --preview: show the entries, load nothing
  // --strict: load nothing when the definition file has key lines that the
  // loads never read.
  bool strict = false;
  std::size_t canary = 0;  // --canary N: load N terminals first; 0: none
  std::string canaryFrom;  // --canary-from: the canary's names
  // --max-failed N or P%: the lasting failures allowed before no further
  // load starts; none when not given.
  std::optional<std::size_t> maxFailed;
  std::optional<int> maxFailedPercent;
  std::string loadPath;  // empty: the ravlon-load beside ravlon-fleet
  std::string user;      // empty: the effective user's name
  bool help = false;
  bool version = false;
};

// Fills `options` from the command line, or fails with the reason. Options
// take their value as the next argument or after "=" ("--jobs=8"); "--"
// ends the options.
Status parseFleetOptions(const std::vector<std::string>& args, FleetOptions& options);

// Returns the loads at once when --jobs is not given: the CPUs this process
// may run on, at most 16.
int defaultJobs();

// Returns the usage text printed by --help.
const char* fleetUsageText();

}  // namespace ravlon::fleet
