#include "fleet/schedule/longest_first.h"

#include <gtest/gtest.h>

namespace ravlon::fleet {
namespace {

std::string line(const std::string& terminal, const std::string& duration) {
  return "{\"terminal\":\"" + terminal +
         "\",\"outcome\":\"loaded\",\"tries\":1,\"start\":null,"
         "\"duration\":" +
         duration + ",\"exit\":0,\"signal\":null,\"reason\":\"\"}\r\n";
}

TEST(LongestFirst, OrderOfStarts) {
  const struct {
    const char* what;
    std::vector<std::string> names;
    std::vector<std::string> reports;  // read one after the other
    std::vector<std::size_t> order;
  } cases[] = {
      {"no report: list order", {"a", "b", "c"}, {}, {0, 1, 2}},
      {"longest first",
       {"a", "b", "c", "d"},
       {line("a", "0.1") + line("b", "2.5") + line("c", "0.7") + line("d", "9")},
       {3, 1, 2, 0}},
      {"equal durations keep list order",
       {"a", "b", "c", "d"},
       {line("a", "1") + line("b", "3") + line("c", "1") + line("d", "3")},
       {1, 3, 0, 2}},
      {"unknown terminals first, in list order",
       {"a", "new1", "b", "new2"},
       {line("a", "1") + line("b", "2") + line("gone", "50")},
       {1, 3, 2, 0}},
      {"a later line wins, in the report and in a later one",
       {"a", "b", "c"},
       {line("a", "5") + line("b", "9") + line("c", "0.1") + line("b", "0.5"), line("c", "7")},
       {2, 0, 1}},
      {"a null duration in a later report forgets the earlier one",
       {"a", "b", "c"},
       {line("a", "5") + line("b", "3") + line("c", "1"), line("b", "null")},
       {1, 0, 2}},
      {"the slow one late in the list starts first",
       {"f1", "f2", "f3", "s"},
       {line("f1", "0.05") + line("f2", "0.05") + line("f3", "0.05") + line("s", "0.55")},
       {3, 0, 1, 2}},
  };
  for (const auto& c : cases) {
    EarlierDurations durations;
    std::string note;
    for (const std::string& report : c.reports) {
      ASSERT_TRUE(durations.read(report, note).ok()) << c.what;
    }
    EXPECT_EQ(longestFirstOrder(c.names, durations), c.order) << c.what;
  }
}

TEST(LongestFirst, ReportsThatCannotBeTaken) {
  const struct {
    std::string report;
    const char* reason;
  } cases[] = {
      {line("a", "1") + "{\"terminal\":\"b\"}\n", "line 2: no \"duration\""},
      {line("a", "\"1.5\""), "line 1: \"duration\" is no number of seconds"},
      {line("a", "-1"), "line 1: \"duration\" is no number of seconds"},
      {line("a", "1e999"), "line 1: \"duration\" is no number of seconds"},
      {line("", "1"), "line 1: an empty terminal name"},
      {"{\"outcome\":\"loaded\",\"duration\":1}\n", "line 1: no text \"terminal\""},
  };
  for (const auto& c : cases) {
    EarlierDurations durations;
    std::string note;
    const Status read = durations.read(c.report, note);
    ASSERT_FALSE(read.ok()) << c.report;
    EXPECT_EQ(read.reason(), c.reason) << c.report;
  }
  // Nothing of a report that cannot be taken is kept.
  EarlierDurations durations;
  std::string note;
  EXPECT_FALSE(durations.read(line("kept", "1") + line("b", "x"), note).ok());
  EXPECT_FALSE(durations.seconds("kept"));
}

TEST(LongestFirst, LastLineWithoutItsEndIsPassedOver) {
  EarlierDurations durations;
  std::string note;
  std::string cut = line("b", "4");
  cut.resize(cut.size() - 2);
  EXPECT_TRUE(durations.read(line("a", "2.25") + cut, note).ok());
  EXPECT_EQ(note, "line 2 is cut short (no line end): passed over");
  EXPECT_EQ(durations.seconds("a"), 2.25);
  EXPECT_FALSE(durations.seconds("b"));
}

}  // namespace
}  // namespace ravlon::fleet
