// The fleet's scheduler: runs ravlon-load once per terminal, at most `jobs`
// at once, tries failed terminals again after the others, and stops cleanly
// on SIGINT or SIGTERM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fleet/load_outcome.h"
#include "fleet/terminal_table.h"

namespace ravlon::fleet {

struct FleetConfig {
  std::string loadPath;
  std::string user;
  std::string mode;
  int jobs = 1;
  int retries = 0;
  int retryPauseSeconds = 60;
  // The failure budget: once more terminals than this have failed for good
  // (their retries spent), no further load starts.
  std::size_t maxFailed = SIZE_MAX;
};

// Where one terminal stands.
struct TerminalOutcome {
  std::string name;
  int tries = 0;  // 0: never started
  LoadTry last;   // the latest try, when there was one
  Judgement judgement;
  bool final = false;  // no further try will come
  // Its load was still running when the fleet ended (a fleet ended at once
  // leaves its loads to end on their own): its outcome is not known.
  bool leftRunning = false;
  // The row was still marked active when the fleet came to load it: the row's
  // time stamp (TrmDtd) as it stood then, shown as rowTimeText shows it.
  std::optional<std::string> foundActiveSince;
};

struct FleetCounts {
  std::size_t total = 0;
  std::size_t loaded = 0;
  std::size_t failed = 0;  // failed for good: no further try will come
  std::size_t running = 0;
  int64_t elapsedMillis = 0;
};

// What the fleet tells while it runs.
class FleetObserver {
 public:
  virtual ~FleetObserver() = default;
  // A try of `outcome.name` ended; `again` when it will be tried again.
  virtual void tryEnded(const TerminalOutcome& outcome, bool again) = 0;
  // The outcome of a terminal is final; called once per terminal, those
  // never started included.
  virtual void finished(const TerminalOutcome& outcome) = 0;
  // The counts changed, or a second passed.
  virtual void progress(const FleetCounts& counts) = 0;
};

// Installs the fleet's handling of SIGINT, SIGTERM and SIGCHLD, and ignores
// SIGPIPE. The first SIGINT or SIGTERM stops the fleet cleanly; a second one
// ends the process at once with 128 + its number. Returns false when the
// handling cannot be set up.
bool installFleetSignals();

// Returns 0 when every terminal had its tries, or the number of the signal
// that stopped the fleet. `outcomes` receives one entry per name, in order.
int runFleet(const FleetConfig& config, const std::vector<std::string>& names, TerminalTable& table,
             FleetObserver& observer, std::vector<TerminalOutcome>& outcomes);

}  // namespace ravlon::fleet
