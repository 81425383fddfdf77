#include "fleet/fleet_run.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <random>

#include "fleet/fleet_signals.h"
#include "fleet/fleet_text.h"
#include "fleet/load_process.h"

namespace ravlon::fleet {
namespace {

// The longest the main loop sleeps: the progress line moves each second.
constexpr int64_t kTickMillis = 1000;

int64_t monotonicMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// One load in progress.
struct Running {
  std::size_t index = 0;
  std::unique_ptr<LoadProcess> process;
  LoadTry load;
  int64_t startedAt = 0;  // monotonic
  int window = 0;         // the window's cuts when it started
  int64_t stopAskedAt = -1;
};

class Scheduler {
 public:
  Scheduler(const FleetConfig& config, TerminalTable& table, FleetObserver& observer,
            std::vector<TerminalOutcome>& outcomes)
      : config_(config),
        table_(table),
        observer_(observer),
        outcomes_(outcomes),
        window_(config.jobs),
        random_(std::random_device{}()) {}

  int run();

 private:
  // Returns true once a second stop signal ends the run at once.
  bool abandoned() const { return secondSignal() != 0; }
  int secondSignal() const { return config_.processOne ? 0 : secondStopSignal(); }
  // Runs the loads of `pending` to their ends, or until a stop signal.
  void runRound(std::deque<std::size_t> pending);
  void launch(std::size_t index);
  void finish(Running& running);
  // Sends one SIGTERM to each load that has not had one; SIGKILL to those
  // that outlived the bound after it. Returns the milliseconds until the
  // next bound runs out (kTickMillis when none is near).
  int64_t stopLoads();
  // Returns false when a stop signal came during the pause.
  bool pause(int64_t millis);
  void reportProgress();
  void finalize(TerminalOutcome& outcome);
  // Returns true once more terminals failed for good than the budget allows.
  bool budgetSpent() const { return counts_.failed > config_.maxFailed; }

  const FleetConfig& config_;
  TerminalTable& table_;
  FleetObserver& observer_;
  std::vector<TerminalOutcome>& outcomes_;
  std::vector<Running> running_;
  FleetCounts counts_;
  LoadWindow window_;
  std::mt19937 random_;
  int64_t startedAt_ = monotonicMillis();
};

int Scheduler::run() {
  counts_.total = outcomes_.size();
  std::deque<std::size_t> pending;
  if (config_.durations != nullptr) {
    std::vector<std::string> names;
    names.reserve(outcomes_.size());
    for (const TerminalOutcome& outcome : outcomes_) names.push_back(outcome.name);
    for (std::size_t i : longestFirstOrder(names, *config_.durations)) pending.push_back(i);
  } else {
    for (std::size_t i = 0; i < outcomes_.size(); ++i) pending.push_back(i);
  }
  std::uniform_real_distribution<double> jitter(0.8, 1.2);
  for (int round = 0; !pending.empty() && firstStopSignal() == 0 && !budgetSpent(); ++round) {
    if (round > 0 && !pause(retryPauseMillis(config_.retryPauseSeconds, round, jitter(random_)))) {
      break;
    }
    runRound(std::move(pending));
    pending.clear();
    if (abandoned()) break;
    for (std::size_t i = 0; i < outcomes_.size(); ++i) {
      if (!outcomes_[i].final && outcomes_[i].tries > 0) pending.push_back(i);
    }
  }
  // The loads a second signal left running go on to their own ends.
  for (Running& r : running_) {
    TerminalOutcome& outcome = outcomes_[r.index];
    outcome.leftRunning = true;
    ++outcome.tries;
    outcome.last = std::move(r.load);
    outcome.last.interrupted = r.stopAskedAt >= 0;
    outcome.judgement = {Verdict::kFailed,
                         "left running (process " + std::to_string(r.process->pid()) + ")", true};
  }
  // Terminals never started, and those whose next try will not come.
  for (TerminalOutcome& outcome : outcomes_) {
    if (!outcome.final) finalize(outcome);
  }
  reportProgress();
  return firstStopSignal();
}

void Scheduler::runRound(std::deque<std::size_t> pending) {
  for (;;) {
    while (firstStopSignal() == 0 && !budgetSpent() && !pending.empty() &&
           running_.size() < static_cast<std::size_t>(window_.size())) {
      launch(pending.front());
      pending.pop_front();
    }
    if (running_.empty()) return;
    reportProgress();

    int64_t wait = firstStopSignal() != 0 ? stopLoads() : kTickMillis;
    if (abandoned()) return;
    std::vector<pollfd> fds{{fleetSignalFd(), POLLIN, 0}};
    for (const Running& r : running_) {
      if (r.process->outputFd() >= 0) fds.push_back({r.process->outputFd(), POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), static_cast<int>(wait)) < 0 && errno != EINTR) {
      // No wait possible (no memory): look again shortly, never give up on
      // the loads that run.
      ::usleep(10000);
    }
    drainFleetSignals();
    if (abandoned()) return;
    // Every pipe is read as its data comes, so no load ever waits on a full
    // pipe; a load has ended once it is reaped.
    for (std::size_t i = 0; i < running_.size();) {
      Running& r = running_[i];
      r.process->readAvailable();
      if (!r.process->reap()) {
        ++i;
        continue;
      }
      finish(r);
      running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

void Scheduler::launch(std::size_t index) {
  TerminalOutcome& outcome = outcomes_[index];
  Running r;
  r.index = index;
  r.process = std::make_unique<LoadProcess>();
  r.window = window_.cuts();
  r.load.before = table_.readRow(outcome.name);
  if (outcome.tries == 0 && r.load.before.found && r.load.before.active) {
    outcome.foundActiveSince = rowTimeText(r.load.before.columns.front());
  }
  r.load.startMillis = wallMillis();
  r.startedAt = monotonicMillis();
  const int error = r.process->start(config_.loadPath, {config_.user, outcome.name, config_.mode});
  if (error != 0) {
    r.load.startError = error;
    r.load.after = r.load.before;
    ++outcome.tries;
    outcome.last = std::move(r.load);
    outcome.judgement = judgeLoad(outcome.last);
    observer_.tryEnded(outcome, false);
    finalize(outcome);
    return;
  }
  running_.push_back(std::move(r));
}

void Scheduler::finish(Running& r) {
  TerminalOutcome& outcome = outcomes_[r.index];
  r.process->finishOutput();
  LoadTry& load = r.load;
  load.durationMillis = monotonicMillis() - r.startedAt;
  const int status = r.process->waitStatus();
  load.exited = WIFEXITED(status);
  load.exitCode = load.exited ? WEXITSTATUS(status) : 0;
  load.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  load.interrupted = r.stopAskedAt >= 0;
  load.resultLine = r.process->output().lastLine();
  load.outputTail = r.process->output().text();
  load.databaseStatus = databaseStatusOf(load.outputTail);
  load.after = table_.readRow(outcome.name);
  if (load.databaseStatus && isLoginRefusal(*load.databaseStatus)) {
    window_.refused(r.window);
  } else if (!load.databaseStatus) {
    window_.admitted();
  }
  ++outcome.tries;
  outcome.last = std::move(load);
  outcome.judgement = judgeLoad(outcome.last);
  const bool again = outcome.judgement.verdict == Verdict::kFailed &&
                     outcome.tries <= config_.retries && firstStopSignal() == 0;
  observer_.tryEnded(outcome, again);
  if (!again) finalize(outcome);
}

int64_t Scheduler::stopLoads() {
  const int64_t now = monotonicMillis();
  const int64_t bound = static_cast<int64_t>(config_.killAfterSeconds) * 1000;
  int64_t wait = kTickMillis;
  for (Running& r : running_) {
    if (r.stopAskedAt < 0) {
      r.stopAskedAt = now;
      r.process->sendSignal(SIGTERM);
    } else if (!r.load.killed && now - r.stopAskedAt >= bound) {
      r.load.killed = true;
      r.process->sendSignal(SIGKILL);
    }
    if (!r.load.killed) wait = std::min(wait, r.stopAskedAt + bound - now);
  }
  return std::max<int64_t>(wait, 0);
}

bool Scheduler::pause(int64_t millis) {
  const int64_t until = monotonicMillis() + millis;
  for (int64_t now = monotonicMillis(); now < until && firstStopSignal() == 0;
       now = monotonicMillis()) {
    reportProgress();
    pollfd entry{fleetSignalFd(), POLLIN, 0};
    ::poll(&entry, 1, static_cast<int>(std::min(until - now, kTickMillis)));
    drainFleetSignals();
  }
  return firstStopSignal() == 0;
}

void Scheduler::reportProgress() {
  counts_.running = running_.size();
  counts_.elapsedMillis = monotonicMillis() - startedAt_;
  observer_.progress(counts_);
}

void Scheduler::finalize(TerminalOutcome& outcome) {
  outcome.final = true;
  if (outcome.tries > 0) {
    if (outcome.judgement.verdict == Verdict::kLoaded) {
      ++counts_.loaded;
    } else {
      ++counts_.failed;
    }
  }
  observer_.finished(outcome);
  // Once reported, a final outcome keeps what the summary and the metrics
  // read; the rows' columns and the load's output go, so that a fleet's
  // memory stays small per terminal.
  std::vector<std::optional<std::string>>().swap(outcome.last.before.columns);
  std::vector<std::optional<std::string>>().swap(outcome.last.after.columns);
  std::string().swap(outcome.last.outputTail);
  std::string().swap(outcome.last.resultLine);
}

}  // namespace

int64_t wallMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t retryPauseMillis(int pauseSeconds, int round, double jitter) {
  const int64_t base = static_cast<int64_t>(pauseSeconds) * 1000;
  int64_t pause = base;
  for (int i = 1; i < round && pause < 10 * base; ++i) pause *= 2;
  pause = std::min(pause, 10 * base);
  return static_cast<int64_t>(static_cast<double>(pause) * std::clamp(jitter, 0.8, 1.2));
}

void LoadWindow::refused(int startedAt) {
  // Refusals of loads that started before the last cut answer the window
  // that was already cut: one cut for each.
  if (startedAt != cuts_) return;
  ++cuts_;
  size_ = std::max(1, size_ / 2);
}

void LoadWindow::admitted() {
  size_ = std::min(most_, size_ + 1);
}

int runFleet(const FleetConfig& config, const std::vector<std::string>& names, TerminalTable& table,
             FleetObserver& observer, std::vector<TerminalOutcome>& outcomes) {
  outcomes.clear();
  outcomes.reserve(names.size());
  for (const std::string& name : names) {
    TerminalOutcome outcome;
    outcome.name = name;
    outcomes.push_back(std::move(outcome));
  }
  Scheduler scheduler(config, table, observer, outcomes);
  return scheduler.run();
}

}  // namespace ravlon::fleet
