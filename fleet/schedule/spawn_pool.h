// A few threads that start loads side by side. posix_spawn holds the thread
// that calls it until the child reaches its exec, which on a busy machine
// takes milliseconds: a window's starts one after another on one thread
// wait for each other, and the last of them starts late.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace ravlon::fleet {

class SpawnPool {
 public:
  // Up to `helpers` threads beside the caller's, started at the first batch
  // that can use them; every signal is blocked on them, so that the
  // caller's thread alone handles the fleet's signals.
  explicit SpawnPool(int helpers) : wanted_(helpers) {}
  ~SpawnPool();
  SpawnPool(const SpawnPool&) = delete;
  SpawnPool& operator=(const SpawnPool&) = delete;

  // Runs work(0) to work(count - 1), taken in that order by the caller's
  // thread and the helpers; returns once every one has returned. Without
  // helpers (none could be started) the caller runs them all.
  void forEach(std::size_t count, const std::function<void(std::size_t)>& work);

  // Returns the number of helper threads running.
  std::size_t helpers() const { return threads_.size(); }

 private:
  static void* serve(void* pool);
  void startHelpers();
  // Runs the batch's items until none is left to take; `lock` held on entry
  // and on return.
  void take(std::unique_lock<std::mutex>& lock);

  int wanted_;
  bool started_ = false;
  std::vector<pthread_t> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(std::size_t)>* work_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  std::size_t busy_ = 0;
  bool closing_ = false;
};

}  // namespace ravlon::fleet
