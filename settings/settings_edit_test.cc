/*
 * Checks edits of settings text held in memory: content is split into lines, one record is
 * changed, and the joined result is compared byte for byte with the expected content. Changes that
 * succeed run as parameterized cases, while refused ones are looped over in one test that expects
 * a reason and the text as it was. The last tests check line splitting and the search for a free
 * index on their own.
 */
#include "settings/settings_edit.h"

#include <gtest/gtest.h>

#include <string>

namespace ravlon {
namespace {

struct Case {
  const char* name;
  std::string before;
  SettingsChange change;
  std::string after;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

SettingsChange change(std::string key, std::optional<std::string> section = std::nullopt,
                      std::optional<int32_t> index = std::nullopt) {
  return SettingsChange{std::move(key), std::move(section), index, "C1PHER"};
}

// Where a change names no index, the expected one is derived: a new record beside indexes 1 and 3
// gets 2, a replaced record keeps its 7, and a replaced index 0 becomes 1. Written lines end in CR
// LF even among bare LF lines, while untouched lines keep their own ends.
std::vector<Case> writtenCases() {
  return {
      {"NewFile", "", change("LOGIN"), ";RAVLON;\r\n1;LOGIN;C1PHER\r\n"},
      {"NewFileWithSectionAndIndex", "", change("LOGIN", "DB", -3), ";DB;\r\n-3;LOGIN;C1PHER\r\n"},
      {"AddedBehindTheOtherRecordsWithTheNextFreeIndex", "a;S;\n1;LOGIN;AA\na;S;\n3;PASS;BB\n",
       change("NET8"), "a;S;\n1;LOGIN;AA\na;S;\n3;PASS;BB\n;RAVLON;\r\n2;NET8;C1PHER\r\n"},
      {"ReplacedInPlaceKeepingLineOneAndIndex",
       "a;S;\r\n1;LOGIN;AA\r\nx;T;y;z\r\n7;PASS;BB\r\na;S;\r\n3;NET8;CC\r\n", change("PASS"),
       "a;S;\r\n1;LOGIN;AA\r\nx;T;y;z\r\n7;PASS;C1PHER\r\na;S;\r\n3;NET8;CC\r\n"},
      {"ReplacedSectionKeepsTheOtherFields", "x;T;y;z\r\n7;PASS;BB\r\n", change("PASS", "DB", 9),
       "x;DB;y;z\r\n9;PASS;C1PHER\r\n"},
      {"ReplacedRecordWithEmptySectionAndIndexZeroGetsBoth", "x\r\n0;PASS;BB\r\n", change("PASS"),
       "x;RAVLON;\r\n1;PASS;C1PHER\r\n"},
      {"LastLineWithoutLineEndGetsOne", "a;S;\r\n1;LOGIN;AA", change("PASS"),
       "a;S;\r\n1;LOGIN;AA\r\n;RAVLON;\r\n2;PASS;C1PHER\r\n"},
      {"LineLeftOverStaysAtTheEnd", "a;S;\r\n1;LOGIN;AA\r\nstray\r\n", change("PASS"),
       "a;S;\r\n1;LOGIN;AA\r\n;RAVLON;\r\n2;PASS;C1PHER\r\nstray\r\n"},
      {"FirstOfTwoRecordsOfTheKeyIsReplaced", "a;S;\r\n1;K;AA\r\na;S;\r\n2;K;BB\r\n", change("K"),
       "a;S;\r\n1;K;C1PHER\r\na;S;\r\n2;K;BB\r\n"},
  };
}

class SettingsChangeTest : public ::testing::TestWithParam<Case> {};

TEST_P(SettingsChangeTest, WritesTheRecordAndKeepsEveryOtherByte) {
  SettingsText text = splitSettingsText(GetParam().before);
  const Status applied = applySettingsChange(text, GetParam().change);
  ASSERT_TRUE(applied.ok()) << applied.reason();
  EXPECT_EQ(text.join(), GetParam().after);
  EXPECT_EQ(recordFoundFor(text, GetParam().change.key).has_value(), true);
}

INSTANTIATE_TEST_SUITE_P(Files, SettingsChangeTest, ::testing::ValuesIn(writtenCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsChangeRefusedTest, LeavesTheTextUnchanged) {
  struct Refused {
    const char* name;
    std::string before;
    SettingsChange change;
  };
  // The shadowed cases pass the field checks and fail only once the record is placed: the lookup
  // with empty section and index 0 finds the earlier record 0, not the new record 1.
  const Refused cases[] = {
      {"EmptySection", "", change("LOGIN", "")},
      {"IndexZero", "", change("LOGIN", "DB", 0)},
      {"EmptyKey", "", change("")},
      {"KeyWithSeparator", "", change("LO;GIN")},
      {"SectionWithLineEnd", "", change("LOGIN", "D\nB")},
      {"ShadowedByAnEarlierRecordWithIndexZero", "a;S;\r\n0;OTHER;AA\r\n", change("LOGIN")},
      {"ShadowedByAnEarlierRecordWithEmptySection", "a\r\n5;OTHER;AA\r\n", change("LOGIN")},
      {"OverLongSection", "", change("LOGIN", std::string(197, 'S'))},
      {"OverLongKey", "", change(std::string(201, 'K'))},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsText text = splitSettingsText(c.before);
    const Status applied = applySettingsChange(text, c.change);
    EXPECT_FALSE(applied.ok());
    EXPECT_FALSE(applied.reason().empty());
    EXPECT_EQ(text.join(), c.before);
  }
}

// A CR without a following LF ends no line, so the last line keeps its CR as text. Three lines
// make one record and one line left over.
TEST(SettingsTextTest, SplitsLinesKeepingTheirEnds) {
  SettingsText text = splitSettingsText("a\r\nb\nc\rd");
  ASSERT_EQ(text.lines.size(), 3u);
  EXPECT_EQ(text.lines[0].text, "a");
  EXPECT_EQ(text.lines[0].end, "\r\n");
  EXPECT_EQ(text.lines[1].end, "\n");
  EXPECT_EQ(text.lines[2].text, "c\rd");
  EXPECT_EQ(text.lines[2].end, "");
  EXPECT_EQ(text.recordCount(), 1u);
}

// The search counts up from 1, so -1 has no effect on it; with 1, 2 and 4 taken, 3 is the first
// gap.
TEST(SettingsTextTest, NextFreeIndexFillsTheFirstGapAboveZero) {
  EXPECT_EQ(nextFreeIndex(splitSettingsText("")), 1);
  EXPECT_EQ(nextFreeIndex(splitSettingsText("a;S;\n1;A;\na;S;\n2;B;\na;S;\n4;C;\na;S;\n-1;D;\n")),
            3);
}

}  // namespace
}  // namespace ravlon
