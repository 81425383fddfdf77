#include "fleet/preview/preview_run.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "db/oracle_status.h"
#include "fleet/preview/preview_database.h"

namespace ravlon::fleet {
namespace {

// How many terminals a session may be ahead of the first one not yet handed
// on: a slow terminal holds back the lines after it, not the sessions.
constexpr std::size_t kAheadPerSession = 64;

bool isSessionLost(int32_t status) {
  return status == ora::kConnectionLost || status == ora::kNotConnected;
}

// The terminals not yet taken, and the lines of those taken but not yet
// handed on, in a ring of the window's size.
class PreviewQueue {
 public:
  // `opening` workers are still to open a session of their own.
  PreviewQueue(std::size_t terminals, std::size_t window, std::size_t opening)
      : terminals_(terminals), slots_(window), opening_(opening) {}

  // The worker on the first session begins.
  void begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++working_;
    ++sessions_;
  }

  // A worker that was to open a session of its own begins (`opened`), or
  // never will.
  void opened(bool opened) {
    std::lock_guard<std::mutex> lock(mutex_);
    --opening_;
    if (opened) {
      ++working_;
      ++sessions_;
    }
    standBy_.notify_all();
  }

  // Returns the sessions that previewed, the first among them.
  std::size_t sessions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_;
  }

  // Returns true with the next terminal to preview in `index`, once it is
  // within the window; false when every terminal is taken.
  bool take(std::size_t& index) {
    std::unique_lock<std::mutex> lock(mutex_);
    space_.wait(lock, [&] { return next_ >= terminals_ || next_ < handedOn_ + slots_.size(); });
    if (next_ >= terminals_) return false;
    index = next_++;
    if (next_ == terminals_) standBy_.notify_all();
    return true;
  }

  // Keeps the lines of terminal `index`.
  void put(std::size_t index, std::string lines, bool clean) {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& slot = slots_[index % slots_.size()];
    slot.lines = std::move(lines);
    slot.clean = clean;
    slot.ready = true;
    if (index == handedOn_) ready_.notify_one();
  }

  // A worker whose session is lost waits while another one has a session or
  // is opening one. Returns true when it is to go on all the same, the
  // terminals left having no other worker; false when it may stop.
  bool standBy() {
    std::unique_lock<std::mutex> lock(mutex_);
    --working_;
    standBy_.notify_all();
    standBy_.wait(lock, [&] { return next_ >= terminals_ || (working_ == 0 && opening_ == 0); });
    if (next_ >= terminals_) return false;
    ++working_;
    return true;
  }

  // Hands every terminal's lines to `emit` in list order as they become
  // ready; returns the terminals whose entries would all be sent.
  std::size_t handOn(const std::function<void(const std::string&)>& emit) {
    std::size_t clean = 0;
    std::vector<std::string> batch;
    std::unique_lock<std::mutex> lock(mutex_);
    while (handedOn_ < terminals_) {
      ready_.wait(lock, [&] { return slots_[handedOn_ % slots_.size()].ready; });
      while (handedOn_ < terminals_ && slots_[handedOn_ % slots_.size()].ready) {
        Slot& slot = slots_[handedOn_ % slots_.size()];
        batch.push_back(std::move(slot.lines));
        if (slot.clean) ++clean;
        slot = Slot();
        ++handedOn_;
      }
      space_.notify_all();
      lock.unlock();
      for (const std::string& lines : batch) emit(lines);
      batch.clear();
      lock.lock();
    }
    return clean;
  }

 private:
  struct Slot {
    std::string lines;
    bool clean = false;
    bool ready = false;
  };

  std::mutex mutex_;
  std::condition_variable space_;    // a terminal may be taken
  std::condition_variable ready_;    // the first terminal not handed on is ready
  std::condition_variable standBy_;  // a worker came, went or the last terminal was taken
  const std::size_t terminals_;
  std::vector<Slot> slots_;
  std::size_t next_ = 0;
  std::size_t handedOn_ = 0;
  std::size_t opening_;
  std::size_t working_ = 0;  // workers with a session that take terminals
  std::size_t sessions_ = 0;
};

// Previews terminals of the queue on `session` until none is left, or until
// the session is lost while another one goes on.
void previewOnSession(PreviewQueue& queue, const std::vector<std::string>& names,
                      const std::shared_ptr<const PreviewDefinition>& definition,
                      DbDriver& session) {
  PreviewDatabase database(session);
  FleetPreview preview(database, definition);
  std::size_t index = 0;
  while (queue.take(index)) {
    bool clean = false;
    int32_t status = 0;
    std::string lines = preview.previewTerminal(names[index], clean, &status);
    queue.put(index, std::move(lines), clean);
    if (isSessionLost(status) && !queue.standBy()) return;
  }
}

// Starts `body` on a thread of its own that takes no signal: the fleet's
// handlers run on the calling thread. Returns false when no thread can be
// had.
bool startThread(std::vector<std::thread>& threads, std::function<void()> body) {
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  bool started = true;
  try {
    threads.emplace_back(std::move(body));
  } catch (const std::system_error&) {
    started = false;  // the process's thread limit: fewer sessions
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

}  // namespace

PreviewTotals previewInOrder(const std::vector<std::string>& names,
                             const std::shared_ptr<const PreviewDefinition>& definition,
                             DbDriver& first, std::size_t sessions,
                             const PreviewSessionOpener& open,
                             const std::function<void(const std::string&)>& emit) {
  PreviewTotals totals;
  totals.previewed = names.size();
  const std::size_t workers = std::max<std::size_t>(1, std::min(sessions, names.size()));
  PreviewQueue queue(names.size(), kAheadPerSession * workers, workers - 1);
  std::vector<std::thread> threads;
  threads.reserve(workers);
  // The sessions are opened and closed one at a time: a driver may take
  // every socket that appears during its connect for its own (ODBC's
  // watchdog), and none may go then either.
  std::mutex opening;
  queue.begin();
  const bool onThreads =
      startThread(threads, [&] { previewOnSession(queue, names, definition, first); });
  for (std::size_t w = 1; w < workers; ++w) {
    const bool started = onThreads && startThread(threads, [&] {
                           std::unique_ptr<DbDriver> session;
                           {
                             std::lock_guard<std::mutex> lock(opening);
                             session = open();
                           }
                           queue.opened(session != nullptr);
                           if (session == nullptr) return;
                           previewOnSession(queue, names, definition, *session);
                           std::lock_guard<std::mutex> lock(opening);
                           session.reset();
                         });
    if (!started) queue.opened(false);  // this worker never comes
  }
  if (!onThreads) {
    // No thread at all: the calling thread previews on `first` alone.
    PreviewDatabase database(first);
    FleetPreview preview(database, definition);
    for (const std::string& name : names) {
      bool clean = false;
      emit(preview.previewTerminal(name, clean));
      if (clean) ++totals.clean;
    }
    totals.sessions = 1;
    return totals;
  }
  totals.clean = queue.handOn(emit);
  for (std::thread& thread : threads) thread.join();
  totals.sessions = queue.sessions();
  return totals;
}

}  // namespace ravlon::fleet
