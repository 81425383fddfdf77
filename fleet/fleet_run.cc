#include "fleet/fleet_run.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>

#include "base/interrupt.h"
#include "fleet/load_process.h"

namespace ravlon::fleet {
namespace {

// The signal handling's state: the pipe that wakes the main loop, and the
// first stop signal. Set by the handlers, read by the main loop.
WakePipe signalPipe;
volatile sig_atomic_t stopSignal = 0;

extern "C" void onFleetSignal(int signal) {
  const int saved = errno;
  if (signal != SIGCHLD) {
    // A second stop signal ends the fleet at once; the loads, in groups of
    // their own, go on to their own ends.
    if (stopSignal != 0) ::_exit(128 + signal);
    stopSignal = signal;
  }
  wakeUp(signalPipe);
  errno = saved;
}

int64_t monotonicMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t wallMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void drainSignalPipe() {
  drainWakePipe(signalPipe);
}

// One load in progress.
struct Running {
  std::size_t index = 0;
  std::unique_ptr<LoadProcess> process;
  LoadTry load;
  int64_t startedAt = 0;  // monotonic
  bool askedToStop = false;
};

class Scheduler {
 public:
  Scheduler(const FleetConfig& config, TerminalTable& table, FleetObserver& observer,
            std::vector<TerminalOutcome>& outcomes)
      : config_(config), table_(table), observer_(observer), outcomes_(outcomes) {}

  int run();

 private:
  // Runs the loads of `pending` to their ends, or until a stop signal.
  void runRound(std::deque<std::size_t> pending);
  void launch(std::size_t index);
  void finish(Running& running);
  // Sends one SIGTERM to each load that has not had one.
  void stopLoads();
  // Returns false when a stop signal came during the pause.
  bool pause(int seconds);
  void reportProgress();
  void finalize(TerminalOutcome& outcome);

  const FleetConfig& config_;
  TerminalTable& table_;
  FleetObserver& observer_;
  std::vector<TerminalOutcome>& outcomes_;
  std::vector<Running> running_;
  FleetCounts counts_;
  int64_t startedAt_ = monotonicMillis();
};

int Scheduler::run() {
  counts_.total = outcomes_.size();
  std::deque<std::size_t> pending;
  for (std::size_t i = 0; i < outcomes_.size(); ++i) pending.push_back(i);
  for (int round = 0; !pending.empty() && stopSignal == 0; ++round) {
    if (round > 0 && !pause(config_.retryPauseSeconds)) break;
    runRound(std::move(pending));
    pending.clear();
    for (std::size_t i = 0; i < outcomes_.size(); ++i) {
      if (!outcomes_[i].final && outcomes_[i].tries > 0) pending.push_back(i);
    }
  }
  // Terminals never started, and those whose next try will not come.
  for (TerminalOutcome& outcome : outcomes_) {
    if (!outcome.final) finalize(outcome);
  }
  reportProgress();
  return stopSignal;
}

void Scheduler::runRound(std::deque<std::size_t> pending) {
  bool stopped = false;
  for (;;) {
    while (stopSignal == 0 && !pending.empty() &&
           running_.size() < static_cast<std::size_t>(config_.jobs)) {
      launch(pending.front());
      pending.pop_front();
    }
    if (running_.empty()) return;
    reportProgress();

    std::vector<pollfd> fds{{signalPipe.readFd, POLLIN, 0}};
    for (const Running& r : running_) {
      if (r.process->outputFd() >= 0) fds.push_back({r.process->outputFd(), POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) {
      // No wait possible (no memory): look again shortly, never give up on
      // the loads that run.
      ::usleep(10000);
    }
    drainSignalPipe();
    if (stopSignal != 0 && !stopped) {
      stopLoads();
      stopped = true;
    }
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
  r.load.before = table_.readRow(outcome.name);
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
  load.interrupted = r.askedToStop;
  load.resultLine = r.process->output().lastLine();
  load.outputTail = r.process->output().text();
  load.after = table_.readRow(outcome.name);
  ++outcome.tries;
  outcome.last = std::move(load);
  outcome.judgement = judgeLoad(outcome.last);
  const bool again = outcome.judgement.verdict == Verdict::kFailed &&
                     outcome.tries <= config_.retries && stopSignal == 0;
  observer_.tryEnded(outcome, again);
  if (!again) finalize(outcome);
}

void Scheduler::stopLoads() {
  for (Running& r : running_) {
    if (r.askedToStop) continue;
    r.askedToStop = true;
    ::kill(r.process->pid(), SIGTERM);
  }
}

bool Scheduler::pause(int seconds) {
  const int64_t until = monotonicMillis() + static_cast<int64_t>(seconds) * 1000;
  for (int64_t now = monotonicMillis(); now < until && stopSignal == 0; now = monotonicMillis()) {
    reportProgress();
    pollfd entry{signalPipe.readFd, POLLIN, 0};
    ::poll(&entry, 1, static_cast<int>(std::min<int64_t>(until - now, 1000)));
    drainSignalPipe();
  }
  return stopSignal == 0;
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
}

}  // namespace

bool installFleetSignals() {
  if (openWakePipe(signalPipe) != 0) return false;
  struct sigaction action {};
  action.sa_handler = onFleetSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted writes of the fleet's own output resume; poll still ends.
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0) {
    return false;
  }
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  if (::sigaction(SIGCHLD, &action, nullptr) != 0) return false;
  // A reader of the fleet's output that went away must not end the loads'
  // supervision.
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}

int runFleet(const FleetConfig& config, const std::vector<std::string>& names, TerminalTable& table,
             FleetObserver& observer, std::vector<TerminalOutcome>& outcomes) {
  outcomes.clear();
  for (const std::string& name : names) outcomes.push_back({name, 0, {}, {}, false});
  Scheduler scheduler(config, table, observer, outcomes);
  return scheduler.run();
}

}  // namespace ravlon::fleet
