/*
 * Runs shardFromEngine against environments held in a map, so that no case depends on the
 * variables of the process that runs the tests. One table pairs accepted environments with the
 * index and count they must give, another pairs refused ones with a part of the reason. The last
 * test passes the computed shares on to shareOfList and checks that the tasks of one array divide
 * a list among them.
 */
#include "fleet/input/engine_shard.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/shown_bytes.h"
#include "fleet/input/terminal_list.h"

namespace ravlon::fleet {
namespace {

// A name missing from the map comes back as nullopt, which is how a case says that a variable is
// not set.
class MapEnvironment : public Environment {
 public:
  explicit MapEnvironment(std::map<std::string, std::string> values) : values_(std::move(values)) {}
  std::optional<std::string> get(const std::string& name) const override {
    const auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::map<std::string, std::string> values_;
};

// The values are strings so that a case can pass text that is no number or too large a number.
// Nothing ties `count` to the bounds, so a case can also describe an array with gaps.
std::map<std::string, std::string> slurmArray(const char* id, const char* low, const char* high,
                                              const char* count, const char* step = "1") {
  return {{"SLURM_ARRAY_TASK_ID", id},
          {"SLURM_ARRAY_TASK_MIN", low},
          {"SLURM_ARRAY_TASK_MAX", high},
          {"SLURM_ARRAY_TASK_COUNT", count},
          {"SLURM_ARRAY_TASK_STEP", step}};
}

// The task 8 of 5-8 takes share 8 - 5 + 1 = 4, counted from the array's lowest index. With auto/4
// the index 2 gives share 2 + 1 = 3, although its array has one task and starts at 2. Where both
// engines' variables are set, Slurm's 1 gives share 2; the other's 0 would give 1.
TEST(EngineShard, TakesTheShareFromTheEngine) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    uint32_t autoCount;
    uint32_t index;
    uint32_t count;
  } cases[] = {
      {"first task of 0-3", slurmArray("0", "0", "3", "4"), 0, 1, 4},
      {"last task of 5-8", slurmArray("8", "5", "8", "4"), 0, 4, 4},
      {"array of one", slurmArray("7", "7", "7", "1"), 0, 1, 1},
      {"auto/N from Slurm", slurmArray("2", "2", "2", "1"), 4, 3, 4},
      {"auto/N from Kubernetes", {{"JOB_COMPLETION_INDEX", "0"}}, 3, 1, 3},
      {"Slurm before Kubernetes",
       {{"SLURM_ARRAY_TASK_ID", "1"}, {"JOB_COMPLETION_INDEX", "0"}},
       2,
       2,
       2},
  };
  for (const Case& c : cases) {
    // Shares count from 1, so a success that left the outputs unset would not match any case.
    uint32_t index = 0;
    uint32_t count = 0;
    const Status status = shardFromEngine(MapEnvironment(c.env), c.autoCount, index, count);
    ASSERT_TRUE(status.ok()) << c.what << ": " << status.reason();
    EXPECT_EQ(index, c.index) << c.what;
    EXPECT_EQ(count, c.count) << c.what;
  }
}

// The gap shows in the numbers: 0 to 5 spans 6 indexes but only 3 tasks exist. For auto/4 the
// indexes 0 to 3 name the shares 1 to 4, so 4 is refused. The limit 4294967294 is the largest
// index whose share, one more, still fits in 32 bits.
TEST(EngineShard, RefusesWhatNamesNoShare) {
  struct Case {
    std::map<std::string, std::string> env;
    uint32_t autoCount;
    const char* reason;  // a part of it
  } cases[] = {
      {{}, 0, "SLURM_ARRAY_TASK_ID is not set"},
      {{}, 4, "neither is set"},
      {{{"SLURM_ARRAY_TASK_ID", "3"}}, 0, "SLURM_ARRAY_TASK_MIN is not set"},
      // --array=0,1,5: step 1, but a gap.
      {slurmArray("5", "0", "5", "3"), 0, "consecutive indexes (--array=0-5, step 1, 3 tasks)"},
      {slurmArray("2", "0", "6", "4", "2"), 0, "step 2"},
      {slurmArray("x", "0", "3", "4"), 0, "SLURM_ARRAY_TASK_ID is no number from 0: x"},
      {{{"JOB_COMPLETION_INDEX", "4"}}, 4, "JOB_COMPLETION_INDEX 4 names no share of 4"},
      {{{"SLURM_ARRAY_TASK_ID", "-1"}}, 4, "no number from 0"},
      // Past what a share's index can be, said as such.
      {{{"JOB_COMPLETION_INDEX", "4294967295"}},
       4,
       "JOB_COMPLETION_INDEX is out of range: 4294967295 (0 to 4294967294)"},
      {slurmArray("0", "0", "99999999999999999999", "4"), 0,
       "SLURM_ARRAY_TASK_MAX is out of range: 99999999999999999999 (0 to 4294967294)"},
      // The engine's bytes reach the operator's terminal escaped.
      {{{"SLURM_ARRAY_TASK_ID", "1\x1b]0;owned\x07\x9b"}},
       4,
       "SLURM_ARRAY_TASK_ID is no number from 0: 1\\x1B]0;owned\\x07\\x9B"},
  };
  for (const Case& c : cases) {
    uint32_t index = 0;
    uint32_t count = 0;
    const Status status = shardFromEngine(MapEnvironment(c.env), c.autoCount, index, count);
    EXPECT_FALSE(status.ok()) << c.reason;
    EXPECT_NE(status.reason().find(c.reason), std::string::npos) << status.reason();
    EXPECT_FALSE(hasControlCharacter(status.reason())) << status.reason();
  }
}

// Every task of an array takes a share of its own, and together they take
// the whole list once.
TEST(EngineShard, TasksOfAnArrayCoverTheListOnce) {
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) names.push_back(std::string("t").append(std::to_string(i)));
  // A multiset, because a set would hide a name that two tasks both took.
  std::multiset<std::string> taken;
  // The ids start at 10, so the shares come out as 1 to 4 only when the lowest index is
  // subtracted.
  for (int id = 10; id <= 13; ++id) {
    uint32_t index = 0;
    uint32_t count = 0;
    const std::string task = std::to_string(id);
    ASSERT_TRUE(
        shardFromEngine(MapEnvironment(slurmArray(task.c_str(), "10", "13", "4")), 0, index, count)
            .ok());
    for (const std::string& name : shareOfList(names, index, count)) taken.insert(name);
  }
  EXPECT_EQ(taken, std::multiset<std::string>(names.begin(), names.end()));
}

}  // namespace
}  // namespace ravlon::fleet
