#include "fleet/schedule/runner.h"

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

#include "db/oracle_status.h"
#include "fleet/schedule/load_process.h"
#include "fleet/schedule/night.h"
#include "fleet/schedule/signals.h"
#include "fleet/schedule/spawn_pool.h"
#include "fleet/words/database_causes.h"
#include "fleet/words/failure_causes.h"
#include "fleet/words/text.h"

namespace ravlon::fleet {
namespace {

// The longest the main loop sleeps: the progress line moves each second.
constexpr int64_t kTickMillis = 1000;

// The start error of a start in a batch that a stop signal left unmade.
constexpr int kNotStarted = -1;

// The threads that start loads beside the main one, each start holding its
// thread until its child's exec: on a busy machine a window of 64 starts
// then spreads over about 25 ms, against 150 ms with 7 helpers and 80 to
// 400 ms on the main thread alone.
constexpr int kSpawnHelpers = 31;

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

// A load that has ended whose row the fleet could not read: judged once the
// row is read.
struct Unread {
  std::size_t index = 0;
  LoadTry load;
};

class Scheduler {
 public:
  Scheduler(const FleetConfig& config, TerminalTable& table, SessionKeeper* session,
            FleetObserver& observer, std::vector<TerminalOutcome>& outcomes)
      : config_(config),
        table_(table),
        session_(session),
        observer_(observer),
        outcomes_(outcomes),
        window_(config.jobs),
        spawner_(std::min(config.jobs, kSpawnHelpers + 1) - 1),
        random_(std::random_device{}()) {}

  FleetEnd run();

 private:
  // Returns true once a second stop signal ends the run at once.
  bool abandoned() const { return secondSignal() != 0; }
  int secondSignal() const { return config_.processOne ? 0 : secondStopSignal(); }
  // Runs the loads of `pending_` to their ends, or until a stop signal.
  void runRound();
  // Reads ahead the rows of the next loads of `pending_` once fewer than a
  // window's starts are read, so that the starts between two of these calls
  // need no read of their own. `now`: whatever `ahead_` holds.
  void readAhead(bool now);
  // Takes the load of `index` with its row `before` into the next batch of
  // starts.
  void prepare(std::size_t index, RowRead before);
  // Starts the loads of the batch side by side; those that run join the
  // running ones, those that could not start are judged.
  void launchBatch();
  // Takes what a reaped load left (its status and output) and sizes the
  // window by it; its row is read later, by finish.
  void settle(Running& running);
  // Judges a settled load by its row read `after`.
  void finish(Running& running, RowRead after);
  // Finishes the loads settled since the last call, their rows read in one
  // query: after the window was filled again, so that no row read stands
  // between a load's end and the next start.
  void finishSettled();
  // Judges the ended `load` of `index` and tells it.
  void complete(std::size_t index, LoadTry load);
  // Takes the session for lost after a read failed with `status`.
  void sessionFailed(int32_t status);
  // Opens the lost session again when the next attempt is due; once open,
  // reads the rows still unread. Gives up at the bound or on a lasting
  // refusal.
  void tryReopen();
  // A read worked: the session's trouble, if any, is over.
  void sessionWorks();
  // Gives the session up with `status`: no further load starts.
  void giveUp(int32_t status);
  // Judges the loads whose rows are still unread without them.
  void settleUnread();
  // Returns true while no new load may start because of the session.
  bool sessionHeld() const { return down_ || lost_ != 0; }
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
  SessionKeeper* session_;
  FleetObserver& observer_;
  std::vector<TerminalOutcome>& outcomes_;
  // The loads of the round still to start, and the rows read ahead for
  // the first of them: ahead_[i] is the row of pending_[i].
  std::deque<std::size_t> pending_;
  std::deque<RowRead> ahead_;
  std::vector<Running> running_;
  std::vector<Running> starting_;  // the batch of starts being made
  std::vector<int> startErrors_;
  std::vector<pollfd> fds_;  // what the main loop's poll waits on
  std::vector<Running> settled_;
  std::vector<Unread> unread_;
  // The session's state: down (to be opened again at `nextAttemptAt_`),
  // troubled since `downSince_` until a read works again; `lost_` the status
  // with which the fleet gave it up.
  bool down_ = false;
  bool troubled_ = false;
  int64_t downSince_ = 0;
  int64_t nextAttemptAt_ = 0;
  int attempts_ = 0;
  int32_t cause_ = ora::kConnectionLost;
  int32_t lost_ = 0;
  FleetCounts counts_;
  LoadWindow window_;
  SpawnPool spawner_;
  std::mt19937 random_;
  int64_t startedAt_ = monotonicMillis();
};

FleetEnd Scheduler::run() {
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
  for (int round = 0; !pending.empty() && firstStopSignal() == 0 && !budgetSpent() && lost_ == 0;
       ++round) {
    if (round > 0 && !pause(retryPauseMillis(config_.retryPauseSeconds, round, jitter(random_)))) {
      break;
    }
    pending_ = std::move(pending);
    pending.clear();
    runRound();
    settleUnread();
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
    if (outcome.final) continue;
    if (lost_ != 0 && outcome.tries == 0) {
      outcome.judgement = notStartedJudgement(lost_);
    }
    finalize(outcome);
  }
  reportProgress();
  return {firstStopSignal(), lost_};
}

void Scheduler::runRound() {
  ahead_.clear();
  for (;;) {
    if (down_ && lost_ == 0) tryReopen();
    // A failure budget counts judged loads: with one, every load is judged
    // before the next starts.
    if (config_.maxFailed != SIZE_MAX) finishSettled();
    // The starts the window has room for go in one batch; with a failure
    // budget, no more than could all fail before the budget is spent, as
    // if they had started one after another.
    std::size_t room = 0;
    if (firstStopSignal() == 0 && !budgetSpent() &&
        running_.size() < static_cast<std::size_t>(window_.size())) {
      room = static_cast<std::size_t>(window_.size()) - running_.size();
      if (config_.maxFailed != SIZE_MAX)
        room = std::min(room, config_.maxFailed - counts_.failed + 1);
    }
    while (starting_.size() < room && !sessionHeld() && !pending_.empty()) {
      // Only when the reads ahead fell behind (the first start, a session
      // opened again) does a read come before a start.
      if (ahead_.empty()) readAhead(true);
      if (ahead_.empty()) break;
      prepare(pending_.front(), std::move(ahead_.front()));
      pending_.pop_front();
      ahead_.pop_front();
    }
    launchBatch();
    finishSettled();
    if (firstStopSignal() == 0 && !budgetSpent()) readAhead(false);
    // With nothing running, only a session being opened again for loads
    // to come, or for rows to read, keeps the round.
    const bool waitForSession = down_ && lost_ == 0 && firstStopSignal() == 0 &&
                                (!unread_.empty() || (!pending_.empty() && !budgetSpent()));
    if (running_.empty() && !waitForSession) return;
    reportProgress();

    int64_t wait = firstStopSignal() != 0 ? stopLoads() : kTickMillis;
    if (abandoned()) return;
    if (down_ && lost_ == 0) {
      wait = std::min(wait, std::max<int64_t>(nextAttemptAt_ - monotonicMillis(), 0));
    }
    fds_.clear();
    fds_.push_back({fleetSignalFd(), POLLIN, 0});
    for (const Running& r : running_) {
      if (r.process->outputFd() >= 0) fds_.push_back({r.process->outputFd(), POLLIN, 0});
    }
    const int ready = ::poll(fds_.data(), fds_.size(), static_cast<int>(wait));
    if (ready < 0 && errno != EINTR) {
      // No wait possible (no memory): look again shortly, never give up on
      // the loads that run.
      ::usleep(10000);
    }
    // A load's end comes as SIGCHLD: only a signal, or a poll that timed out
    // or failed, sends the fleet to reap. The pipes read are those that
    // poll found ready (all of them when it failed).
    const bool reapAll = ready <= 0 || fds_.front().fd < 0 || (fds_.front().revents & POLLIN) != 0;
    drainFleetSignals();
    if (abandoned()) return;
    // Every pipe is read as its data comes, so no load ever waits on a full
    // pipe; a load has ended once it is reaped.
    std::size_t polled = 1;  // the entry in fds_ of the next load with a pipe
    for (std::size_t i = 0; i < running_.size();) {
      Running& r = running_[i];
      const int fd = r.process->outputFd();
      if (fd >= 0 && polled < fds_.size() && fds_[polled].fd == fd) {
        if (ready < 0 || fds_[polled].revents != 0) r.process->readAvailable();
        ++polled;
      }
      if (!reapAll || !r.process->reap()) {
        ++i;
        continue;
      }
      settle(r);
      settled_.push_back(std::move(r));
      running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

void Scheduler::readAhead(bool now) {
  // A window's starts may come before the next call: at most every load
  // running ends meanwhile.
  const std::size_t want = static_cast<std::size_t>(window_.size());
  if (sessionHeld() || ahead_.size() >= pending_.size() || (!now && ahead_.size() >= want)) {
    return;
  }
  const std::size_t count =
      std::min(pending_.size() - ahead_.size(), std::max<std::size_t>(2 * want, 256));
  std::vector<std::string_view> names;
  names.reserve(count);
  for (std::size_t i = ahead_.size(); i < ahead_.size() + count; ++i) {
    names.push_back(outcomes_[pending_[i]].name);
  }
  std::vector<RowRead> rows;
  const int32_t r = table_.readRows(names, rows);
  if (r != 0 && session_ != nullptr) return sessionFailed(r);
  // Without a session to open again, a load whose row could not be read
  // still runs, judged by itself.
  if (r == 0) sessionWorks();
  for (RowRead& row : rows) ahead_.push_back(std::move(row));
}

void Scheduler::prepare(std::size_t index, RowRead before) {
  TerminalOutcome& outcome = outcomes_[index];
  Running r;
  r.index = index;
  r.window = window_.cuts();
  r.load.before = std::move(before);
  r.process = std::make_unique<LoadProcess>();
  if (outcome.tries == 0 && r.load.before.found && r.load.before.active) {
    outcome.foundActiveSince = rowTimeText(r.load.before.columns.front());
  }
  starting_.push_back(std::move(r));
}

void Scheduler::launchBatch() {
  if (starting_.empty()) return;
  startErrors_.assign(starting_.size(), 0);
  // The batch's loads start in its order, the helpers' starts beside the
  // main thread's; each start only reads the configuration and its own
  // terminal's name and writes only its own entry. A stop signal that comes
  // during the batch leaves the starts not yet made for the pending list,
  // as it would between starts made one after another.
  spawner_.forEach(starting_.size(), [this](std::size_t i) {
    if (firstStopSignal() != 0) {
      startErrors_[i] = kNotStarted;
      return;
    }
    Running& r = starting_[i];
    r.load.startMillis = wallMillis();
    r.startedAt = monotonicMillis();
    startErrors_[i] =
        r.process->start(config_.loadPath, {config_.user, outcomes_[r.index].name, config_.mode});
  });
  for (std::size_t i = starting_.size(); i-- > 0;) {
    if (startErrors_[i] != kNotStarted) continue;
    pending_.push_front(starting_[i].index);
    ahead_.push_front(std::move(starting_[i].load.before));
  }
  for (std::size_t i = 0; i < starting_.size(); ++i) {
    Running& r = starting_[i];
    if (startErrors_[i] == kNotStarted) continue;
    if (startErrors_[i] == 0) {
      running_.push_back(std::move(r));
      continue;
    }
    TerminalOutcome& outcome = outcomes_[r.index];
    r.load.startError = startErrors_[i];
    r.load.after = r.load.before;
    ++outcome.tries;
    outcome.last = std::move(r.load);
    outcome.judgement = judgeLoad(outcome.last);
    observer_.tryEnded(outcome, false);
    finalize(outcome);
  }
  starting_.clear();
}

void Scheduler::finishSettled() {
  if (settled_.empty()) return;
  // A session already lost is not asked: the rows wait for its reopening.
  std::vector<RowRead> rows;
  if (down_) {
    RowRead unread;
    unread.queryStatus = cause_;
    rows.assign(settled_.size(), unread);
  } else {
    std::vector<std::string_view> names;
    names.reserve(settled_.size());
    for (const Running& r : settled_) names.push_back(outcomes_[r.index].name);
    table_.readRows(names, rows);
  }
  for (std::size_t i = 0; i < settled_.size(); ++i) finish(settled_[i], std::move(rows[i]));
  settled_.clear();
}

void Scheduler::settle(Running& r) {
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
  load.consoleStatus = consoleStatusOf(load.outputTail);
  if (load.databaseStatus && isLoginRefusal(*load.databaseStatus)) {
    window_.refused(r.window);
  } else if (!load.databaseStatus) {
    window_.admitted();
  }
}

void Scheduler::finish(Running& r, RowRead after) {
  LoadTry& load = r.load;
  load.after = std::move(after);
  if (load.after.queryStatus == 0) sessionWorks();
  if (load.after.queryStatus != 0 && session_ != nullptr && lost_ == 0) {
    sessionFailed(load.after.queryStatus);
    if (lost_ == 0) {
      unread_.push_back({r.index, std::move(load)});
      return;
    }
  }
  complete(r.index, std::move(load));
}

void Scheduler::complete(std::size_t index, LoadTry load) {
  TerminalOutcome& outcome = outcomes_[index];
  ++outcome.tries;
  outcome.last = std::move(load);
  outcome.judgement = judgeLoad(outcome.last);
  giveUpLastingFailure(outcome, config_.giveUpAfter);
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

void Scheduler::sessionFailed(int32_t status) {
  cause_ = status;
  if (down_) return;
  down_ = true;
  const int64_t now = monotonicMillis();
  if (!troubled_) {
    troubled_ = true;
    downSince_ = now;
    attempts_ = 0;
    observer_.sessionNote("the fleet's database session is lost (" + databaseStatusText(status) +
                          "): opening it again; no new load starts meanwhile");
  }
  // A session that opened again but still cannot be read is opened again
  // after the next pause, within the same bound.
  const int64_t end = downSince_ + kReopenBoundMillis;
  if (attempts_ > 0 && now >= end) return giveUp(status);
  std::uniform_real_distribution<double> jitter(0.8, 1.2);
  nextAttemptAt_ =
      attempts_ == 0 ? now : std::min(now + reopenPauseMillis(attempts_, jitter(random_)), end);
}

void Scheduler::sessionWorks() {
  if (!troubled_) return;
  troubled_ = false;
  observer_.sessionNote("the fleet's database session is open again after " +
                        durationText(monotonicMillis() - downSince_));
}

void Scheduler::tryReopen() {
  const int64_t now = monotonicMillis();
  if (now < nextAttemptAt_) return;
  ++attempts_;
  int32_t r = session_->reopen();
  // The rows of the loads that ended meanwhile come first: none of their
  // terminals is loaded again before.
  while (r == 0 && !unread_.empty()) {
    Unread& unread = unread_.front();
    unread.load.after = table_.readRow(outcomes_[unread.index].name);
    r = unread.load.after.queryStatus;
    if (r != 0) break;
    sessionWorks();
    Unread done = std::move(unread);
    unread_.erase(unread_.begin());
    complete(done.index, std::move(done.load));
  }
  if (r == 0) {
    down_ = false;
    return;
  }
  cause_ = r;
  const int64_t end = downSince_ + kReopenBoundMillis;
  // A refusal that lasts, or the bound run out: the loads not started stay so.
  if (sideOf(Seen::kConsoleStatus, r) != Side::kPassing || now >= end) return giveUp(r);
  std::uniform_real_distribution<double> jitter(0.8, 1.2);
  nextAttemptAt_ = std::min(now + reopenPauseMillis(attempts_, jitter(random_)), end);
}

void Scheduler::giveUp(int32_t status) {
  lost_ = status;
  observer_.sessionNote("the fleet's database session could not be opened again (" +
                        databaseStatusText(status) + "): no further load starts");
  settleUnread();
}

void Scheduler::settleUnread() {
  std::vector<Unread> unread = std::move(unread_);
  unread_.clear();
  for (Unread& u : unread) complete(u.index, std::move(u.load));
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

TerminalOutcome freshOutcome(const FleetConfig& config, const std::string& name) {
  TerminalOutcome outcome;
  outcome.name = name;
  outcome.attempt = config.attempt;
  const auto found = config.earlierTries.find(name);
  if (found != config.earlierTries.end()) outcome.earlierTries = found->second;
  return outcome;
}

int64_t wallMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

int64_t doubledPause(int64_t base, int round, double jitter) {
  int64_t pause = base;
  for (int i = 1; i < round && pause < 10 * base; ++i) pause *= 2;
  pause = std::min(pause, 10 * base);
  return static_cast<int64_t>(static_cast<double>(pause) * std::clamp(jitter, 0.8, 1.2));
}

}  // namespace

Judgement notStartedJudgement(int32_t status) {
  return {Verdict::kFailed,
          "not started: the fleet's database session is lost, " + databaseStatusText(status),
          sideOf(Seen::kConsoleStatus, status) == Side::kPassing};
}

int64_t retryPauseMillis(int pauseSeconds, int round, double jitter) {
  return doubledPause(static_cast<int64_t>(pauseSeconds) * 1000, round, jitter);
}

int64_t reopenPauseMillis(int attempt, double jitter) {
  return doubledPause(250, attempt, jitter);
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

FleetEnd runFleet(const FleetConfig& config, const std::vector<std::string>& names,
                  TerminalTable& table, SessionKeeper* session, FleetObserver& observer,
                  std::vector<TerminalOutcome>& outcomes) {
  outcomes.clear();
  outcomes.reserve(names.size());
  for (const std::string& name : names) outcomes.push_back(freshOutcome(config, name));
  Scheduler scheduler(config, table, session, observer, outcomes);
  return scheduler.run();
}

}  // namespace ravlon::fleet
