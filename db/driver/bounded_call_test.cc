// A call on a thread of its own whose waits its caller bounds: a wait on a
// socket of the call's own ends at the bound, as a cancel request's wait
// for a server that never takes it.
#include "db/driver/bounded_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "testing/silent_listener.h"

namespace ravlon {
namespace {

TEST(BoundedCallTest, CallThatEndsInTimeIsWaitedFor) {
  std::atomic<bool> ran{false};
  BoundedCall call([&] { ran = true; });
  EXPECT_TRUE(call.finish(BoundedCall::Clock::now() + std::chrono::seconds(20)));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(call.ended());
}

TEST(BoundedCallTest, WaitOnItsOwnSocketEndsAtTheBound) {
  SilentListener server;
  ASSERT_TRUE(server.ok());
  std::atomic<bool> cutShort{false};
  BoundedCall call([&] { cutShort = server.requestAndWait(20); });
  const auto start = BoundedCall::Clock::now();
  EXPECT_TRUE(call.finish(start + std::chrono::milliseconds(300)));
  const auto took = BoundedCall::Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(290));
  // Far below the call's own 20 s, far above a loaded machine's delay.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_TRUE(cutShort);
}

TEST(BoundedCallTest, AbandonedCallEndsOnItsOwn) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto release = std::make_shared<std::atomic<bool>>(false);
  {
    BoundedCall call([ended, release] {
      while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      *ended = true;
    });
    EXPECT_FALSE(call.finish(BoundedCall::Clock::now() + std::chrono::milliseconds(50)));
    call.abandon();
  }
  // The object went without waiting; the call still runs, and ends.
  EXPECT_FALSE(*ended);
  *release = true;
  for (int i = 0; i < 400 && !*ended; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(*ended);
}

}  // namespace
}  // namespace ravlon
