// The fleet's scheduler: runs ravlon-load once per terminal, at most `jobs`
// at once (fewer while the database turns loads away), tries failed
// terminals again after the others with a growing pause, and stops cleanly
// on a stop signal (fleet_signals.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "fleet/input/terminal_table.h"
#include "fleet/schedule/load_outcome.h"
#include "fleet/schedule/longest_first.h"
#include "fleet/schedule/own_session.h"

namespace ravlon::fleet {

struct FleetConfig {
  std::string loadPath;
  std::string user;
  std::string mode;
  int jobs = 1;
  int retries = 0;
  int retryPauseSeconds = 60;
  // A load that has not ended this long after its SIGTERM gets SIGKILL.
  int killAfterSeconds = 25;
  // Whether the fleet is process 1 of its namespace (a container), whose
  // end would end its loads with it.
  bool processOne = false;
  // The failure budget: once more terminals than this have failed for good
  // (their retries spent), no further load starts.
  std::size_t maxFailed = SIZE_MAX;
  // The attempt of the night this fleet is (from 1), and each terminal's
  // tries in the attempts before it, by name as the fleet holds it.
  int attempt = 1;
  std::unordered_map<std::string, int> earlierTries;
  // A passing failure still there after this many tries in all attempts is
  // given up (lasting); 0: never.
  int giveUpAfter = 0;
  // An earlier run's durations: the first round starts the longest loads
  // first (longestFirstOrder); none: in list order.
  const EarlierDurations* durations = nullptr;
};

// Where one terminal stands.
struct TerminalOutcome {
  std::string name;
  int tries = 0;         // in this attempt; 0: never started in it
  int earlierTries = 0;  // in the attempts before this one
  int attempt = 1;       // the attempt of its latest try, or of this fleet
  // Loaded by an earlier attempt and left out of this one: known from the
  // report alone (wholeNight).
  bool fromEarlierAttempt = false;
  LoadTry last;  // the latest try, when there was one
  Judgement judgement;
  bool final = false;        // no further try will come
  bool leftRunning = false;  // a second signal ended the fleet while it ran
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
  // The fleet's own database session was lost or is open again: `text` says
  // so for the operator.
  virtual void sessionNote(const std::string& text) { (void)text; }
};

// Returns the outcome of `name` before its first try in this fleet, with
// the attempt and the earlier tries that `config` gives.
TerminalOutcome freshOutcome(const FleetConfig& config, const std::string& name);

// Returns the wall clock's time in milliseconds since the epoch.
int64_t wallMillis();

// Returns the pause before retry round `round` (from 1): `pauseSeconds`,
// doubled each round up to ten times it, times `jitter` (0.8 to 1.2).
int64_t retryPauseMillis(int pauseSeconds, int round, double jitter);

// Returns the pause before attempt `attempt` (from 1) of opening the
// fleet's session again: a quarter of a second, doubled as the retry pause
// is, with its jitter.
int64_t reopenPauseMillis(int attempt, double jitter);

// How long the fleet tries to open its lost session again before it gives
// up on the loads not started: the bound of a load's statement.
inline constexpr int64_t kReopenBoundMillis = 60000;

// How many loads run at once: halved (down to 1) when a load that started
// after the last cut was turned away at its login, one more for each load
// that got past its login, up to the most allowed. Additive increase,
// multiplicative decrease: the fleet backs off a full database instead of
// multiplying its refusals.
class LoadWindow {
 public:
  explicit LoadWindow(int most) : most_(most), size_(most) {}
  int size() const { return size_; }
  // Returns the number of cuts so far: a load started now carries it.
  int cuts() const { return cuts_; }
  // A load started when cuts() was `startedAt` was turned away at its login.
  void refused(int startedAt);
  // A load got past its login.
  void admitted();

 private:
  int most_;
  int size_;
  int cuts_ = 0;
};

// How a run of the fleet ended.
struct FleetEnd {
  int stopSignal = 0;  // the signal that stopped the fleet; 0: none
  // The status with which the fleet's session stayed lost, so that the loads
  // not yet started were not started; 0: it did not.
  int32_t sessionLost = 0;
};

// Returns the judgement on a terminal not started because the fleet's
// session stayed lost with `status`: passing when the status is.
Judgement notStartedJudgement(int32_t status);

// Runs the loads of `names` and returns how the run ended. A second stop
// signal ends the run at once, the loads still running marked
// `leftRunning`, unless the fleet is process 1. A stopped load that
// outlives `killAfterSeconds` is killed. `outcomes` receives one entry per
// name, in order.
//
// A read of `table` that fails, before a load or after it, takes the
// session for lost: no new load starts while `session` (when given) opens
// it again, pausing as reopenPauseMillis says, within kReopenBoundMillis;
// the rows not read after their loads are read once it is open. A session
// whose reopening is refused for good (a lasting status), or not open within
// the bound, ends the run: the loads not started are reported as such, with
// the status. A row still not read by then is judged without it.
FleetEnd runFleet(const FleetConfig& config, const std::vector<std::string>& names,
                  TerminalTable& table, SessionKeeper* session, FleetObserver& observer,
                  std::vector<TerminalOutcome>& outcomes);

}  // namespace ravlon::fleet
