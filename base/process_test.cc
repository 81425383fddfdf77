/*
 * Checks the process set-up in child processes, because closed descriptors and a lowered hard
 * limit would otherwise stay with the test run.
 */
#include "base/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace ravlon {
namespace {

TEST(ProcessDeathTest, NoCoreDumpAfterPrevention) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool done = preventCoreDumps();
        rlimit core{};
        ::getrlimit(RLIMIT_CORE, &core);
        ::_exit(done && ::prctl(PR_GET_DUMPABLE) == 0 && core.rlim_cur == 0 && core.rlim_max == 0
                    ? 0
                    : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Closing 0 and 2 but not 1 leaves two separate gaps. A further open landing above 2 proves that
// no standard number is still free.
TEST(ProcessDeathTest, ClosedStandardDescriptorsGetDevNull) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::close(0);
        ::close(2);
        openMissingStandardDescriptors();
        const int next = ::open("/dev/null", O_RDONLY);
        ::_exit(::fcntl(0, F_GETFD) != -1 && ::fcntl(2, F_GETFD) != -1 && next > 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ravlon
