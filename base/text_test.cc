#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace ravlon {
namespace {

struct TrimCase {
  std::string input;
  std::string right;
  std::string both;
};

TEST(TextTest, TrimRightAndTrimBoth) {
  const TrimCase cases[] = {
      {"abc", "abc", "abc"},
      {"abc \t ", "abc", "abc"},
      {" \tabc \t", " \tabc", "abc"},
      {"a b\t c", "a b\t c", "a b\t c"},
      {"abc\r\n", "abc\r\n", "abc\r\n"},  // CR and LF are no white space
      {"abc \r", "abc \r", "abc \r"},
      {" \t \t", "", ""},
      {"", "", ""},
      {"\r abc", "\r abc", "\r abc"},
  };
  for (const TrimCase& c : cases) {
    std::string right = c.input;
    std::string both = c.input;
    EXPECT_EQ(trimRight(right), c.right) << "[" << c.input << "]";
    EXPECT_EQ(trimBoth(both), c.both) << "[" << c.input << "]";
  }
}

TEST(TextTest, UpperCaseChangesAsciiLettersOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"/d", "/D"},           {"*sto", "*STO"}, {"*Gen", "*GEN"}, {"Eintr\xE4ge", "EINTR\xE4GE"},
      {"\xD6l z", "\xD6L Z"}, {"", ""},
  };
  for (auto [input, expected] : cases) EXPECT_EQ(upperCase(input), expected);
}

TEST(TextTest, Substring) {
  struct Case {
    std::string source;
    int32_t start;
    int32_t length;
    std::string expected;
  };
  const Case cases[] = {
      {"abcdef", 0, 3, "abc"}, {"abcdef", 2, 0, "cdef"},  // length 0: to the end
      {"abcdef", 4, 10, "ef"}, {"abcdef", 6, 1, ""},      // start at the end
      {"abcdef", 9, 1, ""},    {"abcdef", 1, -1, ""},     // negative length
      {"", 0, 0, ""},          {"abc", -1, 2, ""},
  };
  for (const Case& c : cases) {
    std::string destination = "old content";
    substring(c.source, c.start, c.length, destination);
    EXPECT_EQ(destination, c.expected) << c.source << " " << c.start << " " << c.length;
  }
}

TEST(TextTest, FindNthChar) {
  struct Case {
    std::string text;
    char c;
    int32_t n;
    int32_t expected;
  };
  const Case cases[] = {
      {"a;b;c", ';', 1, 1}, {"a;b;c", ';', 2, 3}, {"a;b;c", ';', 3, 3},  // last one, not -1
      {"ab;c", ';', 1, 2},  {"ab;c", ';', 2, 2},  {"abc", ';', 1, -1},
      {"", ';', 1, -1},     {";;", ';', 2, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(findNthChar(c.text, c.c, c.n), c.expected) << c.text;
}

}  // namespace
}  // namespace ravlon
