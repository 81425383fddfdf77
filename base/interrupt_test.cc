#include "base/interrupt.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

namespace ravlon {
namespace {

// One process-wide handler: the whole life cycle in one test.
TEST(InterruptTest, FirstSignalIsRecordedAndWakesPoll) {
  EXPECT_EQ(interruptWakeFd(), -1);
  ASSERT_EQ(installInterruptHandlers(), 0);
  ASSERT_GE(interruptWakeFd(), 0);
  EXPECT_EQ(interruptSignal(), 0);

  pollfd wake{interruptWakeFd(), POLLIN, 0};
  EXPECT_EQ(::poll(&wake, 1, 0), 0);
  ASSERT_EQ(::raise(SIGPIPE), 0);  // ignored
  EXPECT_EQ(interruptSignal(), 0);

  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_EQ(interruptSignal(), SIGTERM);
  EXPECT_EQ(::poll(&wake, 1, 0), 1);
}

TEST(InterruptDeathTest, SecondSignalEndsAtOnce) {
  // A fresh process, whatever signal this one has recorded already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        installInterruptHandlers();
        ::raise(SIGINT);
        ::raise(SIGHUP);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(128 + SIGHUP), "");
}

}  // namespace
}  // namespace ravlon
