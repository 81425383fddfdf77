/*
 * Feeds argument lists to parseFleetOptions and compares the fields of the struct it fills, or the
 * message it fails with. Accepted command lines are written out in plain tests, mostly with a new
 * FleetOptions for each so that one parse cannot colour the next. Refused ones are rows of a table
 * that one parameterized test runs through, looking for a fragment of the message. defaultJobs is
 * checked for its bounds alone, as its value depends on the machine.
 */
#include "fleet/cli/options.h"

#include <gtest/gtest.h>

#include "testing/fleet_test_names.h"

namespace ravlon::fleet {
namespace {

// Mixes the two ways to give a value, as the next argument and after "=", and puts options ahead
// of the operands. The values chosen differ from the defaults, so a field that was not written
// would show.
TEST(FleetOptions, ReadsEveryOption) {
  FleetOptions o;
  ASSERT_TRUE(parseFleetOptions({"--jobs",    "8",
                                 "--retry=2", "--retry-pause",
                                 "0",         "--shard",
                                 "2/3",       "--from",
                                 "list.txt",  "--from=-",
                                 "--report",  "r.json",
                                 "--load",    "/opt/ravlon-load",
                                 "--user",    "admin",
                                 "*sto",      "t1",
                                 "--",        "-t2"},
                                o)
                  .ok());
  EXPECT_EQ(o.jobs, 8);
  EXPECT_EQ(o.retries, 2);
  // The default is 60, so a 0 here proves that the lowest allowed value was read and not taken for
  // a missing one.
  EXPECT_EQ(o.retryPauseSeconds, 0);
  EXPECT_EQ(o.shardIndex, 2u);
  EXPECT_EQ(o.shardCount, 3u);
  // A repeated --from adds to the list in the order typed. "-" is accepted as a value although it
  // begins with a dash.
  EXPECT_EQ(o.fromFiles, (std::vector<std::string>{"list.txt", "-"}));
  EXPECT_EQ(o.reportPath, "r.json");
  EXPECT_EQ(o.loadPath, "/opt/ravlon-load");
  EXPECT_EQ(o.user, "admin");
  // The mode is matched without regard to case but stored as typed.
  EXPECT_EQ(o.mode, "*sto");
  // "--" ends the options, which is why "-t2" arrives as a terminal name instead of being refused
  // as an unknown option.
  EXPECT_EQ(o.terminals, (std::vector<std::string>{"t1", "-t2"}));
  FleetOptions engine;
  // --jobs=1024 sits on the upper edge of its range, and --sessions=0 on the lower edge of its
  // own, where it must stay distinct from the default of -1.
  ASSERT_TRUE(parseFleetOptions({"--shard=auto/4", "--kill-after=5", "--sessions=0", "--jobs=1024",
                                 "--give-up-after", "9", "*GEN"},
                                engine)
                  .ok());
  EXPECT_EQ(engine.giveUpAfter, 9);
  EXPECT_TRUE(engine.shardAuto);
  EXPECT_EQ(engine.shardCount, 4u);
  EXPECT_EQ(engine.killAfterSeconds, 5);
  EXPECT_EQ(engine.sessions, 0);
  EXPECT_EQ(engine.jobs, 1024);
  FleetOptions plainAuto;
  ASSERT_TRUE(parseFleetOptions({"--shard", "auto", "*GEN"}, plainAuto).ok());
  EXPECT_TRUE(plainAuto.shardAuto);
  // A count of 0 is what tells plain "auto" from "auto/N".
  EXPECT_EQ(plainAuto.shardCount, 0u);
  FleetOptions shortForm;
  // The short alias takes its value with no space or "=" between: "-j12" is 12.
  ASSERT_TRUE(parseFleetOptions({"-j12", "*GEN"}, shortForm).ok());
  EXPECT_EQ(shortForm.jobs, 12);
}

// Repeated --resume values keep their order, which matters because the usage text lets a later
// line win.
TEST(FleetOptions, RolloutOptions) {
  FleetOptions o;
  std::string error;
  ASSERT_TRUE(parseFleetOptions({"--resume", "a.json", "--resume=b.json", "--metrics",
                                 "/var/lib/textfile/fleet-2.prom", "--preview", "--strict", "*GEN"},
                                o)
                  .ok());
  EXPECT_EQ(o.resumePaths, (std::vector<std::string>{"a.json", "b.json"}));
  EXPECT_EQ(o.metricsPath, "/var/lib/textfile/fleet-2.prom");
  EXPECT_TRUE(o.preview);
  EXPECT_TRUE(o.strict);
  FleetOptions canary;
  ASSERT_TRUE(parseFleetOptions({"--canary", "2", "--max-failed", "10%", "*STO"}, canary).ok());
  EXPECT_EQ(canary.canary, 2u);
  // "10%" must fill the percentage and leave the plain count unset, and the second case below
  // shows the reverse.
  EXPECT_EQ(canary.maxFailedPercent, 10);
  EXPECT_FALSE(canary.maxFailed);
  FleetOptions named;
  ASSERT_TRUE(parseFleetOptions({"--canary-from", "c.txt", "--max-failed=0", "*STO"}, named).ok());
  EXPECT_EQ(named.canaryFrom, "c.txt");
  // An optional without a value does not compare equal to 0, so this also proves that a limit of 0
  // counts as given.
  EXPECT_EQ(named.maxFailed, 0u);
  EXPECT_FALSE(named.maxFailedPercent);
}

// Only the mode is given, so each field must still hold its initial value from FleetOptions.
TEST(FleetOptions, Defaults) {
  FleetOptions o;
  ASSERT_TRUE(parseFleetOptions({"*GEN"}, o).ok());
  // --jobs refuses 0, so this value can stand for "not given" without being mistaken for a
  // request.
  EXPECT_EQ(o.jobs, 0);
  EXPECT_EQ(o.retries, 0);
  EXPECT_EQ(o.retryPauseSeconds, 60);
  EXPECT_EQ(o.shardCount, 0u);
  EXPECT_EQ(o.killAfterSeconds, 25);
  EXPECT_EQ(o.sessions, -1);
  EXPECT_TRUE(o.terminals.empty());
  EXPECT_GE(defaultJobs(), 1);
  EXPECT_LE(defaultJobs(), kDefaultJobsLimit);
}

// No operand is passed: --help alone succeeds because parseFleetOptions returns before it asks for
// the mode.
TEST(FleetOptions, HelpAndVersionNeedNoMode) {
  FleetOptions o;
  ASSERT_TRUE(parseFleetOptions({"--help"}, o).ok());
  EXPECT_TRUE(o.help);
  ASSERT_TRUE(parseFleetOptions({"--version"}, o).ok());
  EXPECT_TRUE(o.version);
}

// One command line that must fail, with a fragment of the reason expected.
struct Refused {
  std::vector<std::string> args;
  const char* error;  // a part of the message
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Refused. Without it a failing case would be printed as raw bytes.
void PrintTo(const Refused& c, std::ostream* os) {
  *os << c.error;
}

// Holds no state; it exists to hand a Refused row to TEST_P.
class FleetOptionsRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(FleetOptionsRefused, NamesTheFault) {
  FleetOptions o;
  const Status status = parseFleetOptions(GetParam().args, o);
  EXPECT_FALSE(status.ok());
  // A fragment is enough, so wording around it may change freely. The whole reason is printed when
  // the fragment is not found.
  EXPECT_NE(status.reason().find(GetParam().error), std::string::npos) << status.reason();
}

// Many rows sit just outside a range: 1025 and 0 for --jobs, 101% for --max-failed, 4/3 for
// --shard. The row with 1025 looks for the note attached to --jobs rather than the range. Test
// names are built from the index as well as the fragment, since fragments such as "expected I/N"
// occur more than once and GoogleTest needs unique names.
INSTANTIATE_TEST_SUITE_P(
    Table, FleetOptionsRefused,
    ::testing::Values(
        Refused{{}, "mode is missing"}, Refused{{"STO"}, "unknown mode: STO"},
        Refused{{"*XYZ"}, "unknown mode"}, Refused{{"--jobs", "1025", "*STO"}, "database session"},
        Refused{{"--jobs", "0", "*STO"}, "not a number from 1 to 1024"},
        Refused{{"--kill-after", "0", "*STO"}, "not a number from 1"},
        Refused{{"--give-up-after", "0", "*STO"}, "not a number from 1 to 1000"},
        Refused{{"--sessions", "-1", "*STO"}, "not a number from 0"},
        Refused{{"--shard", "auto/0", "*STO"}, "expected auto/N"},
        Refused{{"--shard", "autox", "*STO"}, "expected I/N"},
        Refused{{"--jobs", "8x", "*STO"}, "not a number"},
        Refused{{"*STO", "--jobs"}, "needs a value"},
        Refused{{"--retry", "-1", "*STO"}, "not a number"},
        Refused{{"--shard", "0/3", "*STO"}, "expected I/N"},
        Refused{{"--shard", "4/3", "*STO"}, "expected I/N"},
        Refused{{"--shard", "3", "*STO"}, "expected I/N"},
        Refused{{"--all=yes", "*STO"}, "takes no value"}, Refused{{"--all", "*STO", "t1"}, "--all"},
        Refused{{"--all", "--from", "f", "*STO"}, "--all"},
        Refused{{"--report=", "*STO"}, "non-empty"},
        Refused{{"--resume=", "*STO"}, "--resume needs a non-empty value"},
        Refused{{"--metrics", "fleet.txt", "*STO"}, "must end in .prom"},
        Refused{{"--preview=1", "*STO"}, "takes no value"},
        Refused{{"--canary", "0", "*STO"}, "--canary: not a number from 1"},
        Refused{{"--canary", "2", "--canary-from", "c", "*STO"}, "give one of them"},
        Refused{{"--max-failed", "101%", "*STO"}, "a percentage (0% to 100%), got: 101%"},
        Refused{{"--max-failed", "-1", "*STO"}, "expected a number of terminals"},
        Refused{{"--max-failed", "%", "*STO"}, "expected a number of terminals"},
        Refused{{"*STO", ""}, "empty terminal name"},
        Refused{{"--bogus", "*STO"}, "unknown option: --bogus"}),
    [](const auto& info) { return testName(info.index, info.param.error); });

}  // namespace
}  // namespace ravlon::fleet
