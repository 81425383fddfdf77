#include "fleet/schedule/session_budget.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/db_test_support.h"

namespace ravlon::fleet {
namespace {

using ravlon::testing::Driver;
using ravlon::testing::TestDatabase;

// The role and the database of a test are its own, so their connection
// limits tell the count apart from the sessions of other tests on the server.
TEST(SessionBudget, CountsWithinTheRolesAndTheDatabasesLimits) {
  TestDatabase db(Driver::kPostgres);
  if (!db.unavailable().empty()) {
    if (ravlon::testing::postgresRequired()) FAIL() << db.unavailable();
    GTEST_SKIP() << db.unavailable();
  }
  ASSERT_TRUE(db.admin("ALTER ROLE " + db.login() + " CONNECTION LIMIT 6"));
  std::unique_ptr<DbDriver> fleet = db.session();
  ASSERT_TRUE(fleet);
  int64_t sessions = -1;
  ASSERT_EQ(askFreeSessions(*fleet, sessions), 0);
  EXPECT_EQ(sessions, 5);  // the fleet's own session counts
  std::unique_ptr<DbDriver> other = db.session();
  ASSERT_TRUE(other);
  ASSERT_EQ(askFreeSessions(*fleet, sessions), 0);
  EXPECT_EQ(sessions, 4);
  ASSERT_TRUE(db.admin("ALTER DATABASE " + db.dbname() + " CONNECTION LIMIT 3"));
  ASSERT_EQ(askFreeSessions(*fleet, sessions), 0);
  EXPECT_EQ(sessions, 1);
  ASSERT_TRUE(db.admin("ALTER DATABASE " + db.dbname() + " CONNECTION LIMIT 1"));
  ASSERT_EQ(askFreeSessions(*fleet, sessions), 0);
  EXPECT_EQ(sessions, 0);  // over the limit already: none, never fewer
}

TEST(SessionBudget, SqliteHasNoCount) {
  TestDatabase db(Driver::kSqlite);
  ASSERT_EQ(db.unavailable(), "");
  std::unique_ptr<DbDriver> session = db.session();
  ASSERT_TRUE(session);
  int64_t sessions = -1;
  EXPECT_NE(askFreeSessions(*session, sessions), 0);
  EXPECT_EQ(sessions, -1);
}

// Run in a child: the limits are the process's own.
int fitInChild(rlim_t soft, rlim_t hard, int jobs, int expected) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    rlimit limit{soft, hard};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(90);
    const OpenFileFit fit = fitJobsToOpenFiles(jobs);
    rlimit after{};
    ::getrlimit(RLIMIT_NOFILE, &after);
    const bool noted = !fit.note.empty() == (fit.jobs != jobs);
    ::_exit(fit.jobs == expected && noted && after.rlim_cur >= std::min<rlim_t>(hard, jobs + 32)
                ? 0
                : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OpenFileFit, RaisesTheSoftLimitOrCutsTheLoads) {
  struct Case {
    rlim_t soft;
    rlim_t hard;
    int jobs;
    int expected;
  } cases[] = {
      {1024, 1024, 64, 64},                      // room enough
      {256, 4096, 1024, 1024},                   // the soft limit raised to fit
      {256, 512, 1024, 480},                     // cut to what the hard limit leaves
      {40, 40, 16, 8},         {20, 20, 16, 1},  // at least one load
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitInChild(c.soft, c.hard, c.jobs, c.expected), 0)
        << c.soft << "/" << c.hard << " for " << c.jobs;
  }
}

}  // namespace
}  // namespace ravlon::fleet
