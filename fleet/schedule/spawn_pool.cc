#include "fleet/schedule/spawn_pool.h"

#include <signal.h>

namespace ravlon::fleet {

SpawnPool::~SpawnPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  for (pthread_t thread : threads_) ::pthread_join(thread, nullptr);
}

void SpawnPool::startHelpers() {
  started_ = true;
  // A thread starts with its creator's signal mask: all blocked while the
  // helpers are created, the caller's own mask back afterwards.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  if (::pthread_sigmask(SIG_SETMASK, &all, &old) != 0) return;
  threads_.reserve(static_cast<std::size_t>(wanted_ > 0 ? wanted_ : 0));
  for (int i = 0; i < wanted_; ++i) {
    pthread_t thread;
    // A helper that cannot be started leaves its share to the others.
    if (::pthread_create(&thread, nullptr, &SpawnPool::serve, this) != 0) break;
    threads_.push_back(thread);
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void* SpawnPool::serve(void* pool) {
  SpawnPool& self = *static_cast<SpawnPool*>(pool);
  std::unique_lock<std::mutex> lock(self.mutex_);
  for (;;) {
    self.wake_.wait(lock, [&self] { return self.closing_ || self.next_ < self.count_; });
    if (self.closing_) return nullptr;
    self.take(lock);
  }
}

void SpawnPool::take(std::unique_lock<std::mutex>& lock) {
  while (next_ < count_) {
    const std::size_t i = next_++;
    ++busy_;
    lock.unlock();
    (*work_)(i);
    lock.lock();
    --busy_;
  }
  if (busy_ == 0) done_.notify_all();
}

void SpawnPool::forEach(std::size_t count, const std::function<void(std::size_t)>& work) {
  if (count > 1 && !started_) startHelpers();
  if (count <= 1 || threads_.empty()) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  work_ = &work;
  count_ = count;
  next_ = 0;
  // As many helpers woken as there are items beside the caller's first: a
  // batch of two costs one wake-up, not one for each helper.
  for (std::size_t i = 1; i < count && i <= threads_.size(); ++i) wake_.notify_one();
  take(lock);
  done_.wait(lock, [this] { return next_ >= count_ && busy_ == 0; });
  work_ = nullptr;
  count_ = 0;
  next_ = 0;
}

}  // namespace ravlon::fleet
