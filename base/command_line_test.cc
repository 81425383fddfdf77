#include "base/command_line.h"

#include <gtest/gtest.h>

namespace ravlon {
namespace {

TEST(ReadNumberTest, TakesWholeDecimalNumbersInRangeOnly) {
  struct Case {
    const char* text;
    std::optional<int64_t> expected;
  } cases[] = {
      {"0", 0},
      {"64", 64},
      {"-3", std::nullopt},
      {"65", std::nullopt},
      {"", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"8x", std::nullopt},
      {"0x10", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, readNumber(c.text, 0, 64)) << '"' << c.text << '"';
  }
  EXPECT_EQ(-3, readNumber("-3", -5, 5));
}

TEST(SplitOptionTest, AttachedValueOnlyForLongOptions) {
  struct Case {
    const char* arg;
    const char* name;
    std::optional<std::string> attached;
  } cases[] = {
      {"--jobs=8", "--jobs", "8"},    {"--report=a=b", "--report", "a=b"},
      {"--user=", "--user", ""},      {"--jobs", "--jobs", std::nullopt},
      {"-j=8", "-j=8", std::nullopt}, {"name=x", "name=x", std::nullopt},
  };
  for (const Case& c : cases) {
    const OptionArgument split = splitOption(c.arg);
    EXPECT_EQ(c.name, split.name) << c.arg;
    EXPECT_EQ(c.attached, split.attached) << c.arg;
  }
}

}  // namespace
}  // namespace ravlon
