#include "fleet/output/run_metrics.h"

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace ravlon::fleet {
namespace {

constexpr const char* kEarlier =
    "ravlon_fleet_terminal_last_success_timestamp_seconds{terminal=\"t1\"} 1000.000\n"
    "ravlon_fleet_terminal_last_success_timestamp_seconds{terminal=\"gone\"} 2000.000\n"
    "ravlon_fleet_last_finished_timestamp_seconds 1500.000\n";

bool holds(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// A fixture with an earlier metrics file and a run that has opened it.
class RunMetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::writeFile(path_, kEarlier));
    ASSERT_TRUE(metrics_.open(path_, 1 << 20).ok());
  }
  std::string written() const { return testing::readFile(path_); }

  testing::TempDir dir_;
  std::string path_ = dir_.file("fleet.prom");
  RunMetrics metrics_{1000, stderr};
};

// Stopped before it knew its terminals: their series stay as they were.
TEST_F(RunMetricsTest, StopBeforeTheSelectionKeepsEveryTerminal) {
  EXPECT_EQ(metrics_.stopped(kCheckDatabase, 2), 2);
  const std::string text = written();
  EXPECT_TRUE(holds(text, "ravlon_fleet_stopped_before_loading{check=\"database\"} 1")) << text;
  EXPECT_TRUE(holds(text, "ravlon_fleet_exit_code 2")) << text;
  EXPECT_TRUE(holds(text, "ravlon_fleet_start_timestamp_seconds 1.000")) << text;
  EXPECT_TRUE(holds(text,
                    "ravlon_fleet_terminal_last_success_timestamp_seconds{terminal=\"gone\"} "
                    "2000.000"))
      << text;
  EXPECT_TRUE(holds(text, "ravlon_fleet_last_finished_timestamp_seconds 1500.000")) << text;
}

// Stopped once the selection was known: its terminals, a new one at 0.
TEST_F(RunMetricsTest, StopAfterTheSelectionWritesItsTerminals) {
  metrics_.setShard(2, 3);
  metrics_.setSelection({"t1", "new"});
  EXPECT_EQ(metrics_.stopped(kCheckReportFile, 2), 2);
  const std::string text = written();
  const std::string name = "ravlon_fleet_terminal_last_success_timestamp_seconds";
  EXPECT_TRUE(holds(text, name + "{terminal=\"t1\"} 1000.000")) << text;
  EXPECT_TRUE(holds(text, name + "{terminal=\"new\"} 0")) << text;
  EXPECT_EQ(text.find("gone"), std::string::npos) << text;
  EXPECT_TRUE(
      holds(text, "ravlon_fleet_stopped_before_loading{check=\"report file\",shard=\"2/3\"} 1"))
      << text;
}

// A signal before the first load stops the run as a check does; one that
// came while loads ran does not.
TEST_F(RunMetricsTest, SignalBeforeTheFirstLoadIsAStop) {
  TerminalOutcome waiting;
  waiting.name = "t1";
  metrics_.setSelection({"t1"});
  EXPECT_EQ(metrics_.finished({waiting}, 143, 15), 143);
  EXPECT_TRUE(holds(written(), "ravlon_fleet_stopped_before_loading{check=\"signal\"} 1"))
      << written();

  RunMetrics later(1000, stderr);
  ASSERT_TRUE(later.open(path_, 1 << 20).ok());
  later.setSelection({"t1"});
  waiting.tries = 1;
  later.finished({waiting}, 143, 15);
  EXPECT_TRUE(holds(written(), "ravlon_fleet_stopped_before_loading 0")) << written();
  EXPECT_TRUE(holds(written(), "ravlon_fleet_outcome{outcome=\"stopped by signal\"} 1"));
}

// The first way out is the run's: a later one writes nothing.
TEST_F(RunMetricsTest, WrittenOnce) {
  metrics_.stopped(kCheckSettings, 2);
  const std::string first = written();
  metrics_.stopped(kCheckDatabase, 75);
  EXPECT_EQ(written(), first);
}

}  // namespace
}  // namespace ravlon::fleet
