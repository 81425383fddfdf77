#include "fleet/schedule/spawn_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace ravlon::fleet {
namespace {

TEST(SpawnPool, RunsEveryItemOnceInBatchesOfAnySize) {
  SpawnPool pool(3);
  for (std::size_t count : {0u, 1u, 2u, 4u, 50u}) {
    SCOPED_TRACE(count);
    std::vector<std::atomic<int>> runs(count);
    pool.forEach(count, [&runs](std::size_t i) { ++runs[i]; });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  }
  EXPECT_EQ(pool.helpers(), 3u);
  // A batch of one runs on the caller's thread, without helpers.
  SpawnPool alone(3);
  alone.forEach(1, [](std::size_t) {});
  EXPECT_EQ(alone.helpers(), 0u);
}

TEST(SpawnPool, ItemsRunSideBySide) {
  // Each item waits until all have begun: they end only if they overlap.
  // The second batch finds the helpers waiting for work.
  SpawnPool pool(3);
  for (int batch = 0; batch < 2; ++batch) {
    SCOPED_TRACE(batch);
    std::atomic<int> begun = 0;
    std::atomic<int> met = 0;
    pool.forEach(4, [&](std::size_t) {
      ++begun;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (begun.load() < 4 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (begun.load() == 4) ++met;
    });
    EXPECT_EQ(met.load(), 4);
  }
}

TEST(SpawnPool, HelpersBlockEverySignalAndTheCallerKeepsItsMask) {
  sigset_t before;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  ASSERT_EQ(sigismember(&before, SIGTERM), 0);
  const pthread_t caller = ::pthread_self();
  SpawnPool pool(2);
  std::atomic<int> onHelpers = 0;
  std::atomic<int> unblocked = 0;
  std::atomic<int> begun = 0;
  pool.forEach(3, [&](std::size_t) {
    // Held until all three have begun, so that the helpers take their share.
    ++begun;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (begun.load() < 3 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (::pthread_equal(::pthread_self(), caller)) return;
    ++onHelpers;
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGPIPE, SIGUSR1}) {
      if (sigismember(&mask, s) != 1) ++unblocked;
    }
  });
  EXPECT_EQ(onHelpers.load(), 2);
  EXPECT_EQ(unblocked.load(), 0);
  sigset_t after;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
  for (int s = 1; s < NSIG; ++s) EXPECT_EQ(sigismember(&after, s), sigismember(&before, s)) << s;
}

}  // namespace
}  // namespace ravlon::fleet
