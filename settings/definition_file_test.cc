/*
 * Tests readIniEntry on files written to a temporary directory. The fixture runs each lookup
 * through the path overload and, when the file can be opened, again over the lines from
 * readIniLines, and expects the same outcome from both. The destination starts as "old", so a test
 * can tell an untouched destination from one set to an empty value.
 */
#include "settings/definition_file.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/test_support.h"

namespace ravlon {
namespace {

using testing::TempDir;
using testing::writeFile;

class ReadIniEntryTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Initialized from `dir`, which therefore has to be declared before it.
  std::string path = dir.file("RAVLONISTRY.TEST.INI");

  // Returns the destination after looking up `key`; it starts as "old".
  std::string lookUp(const std::string& section, const std::string& key,
                     IniProblem* problem = nullptr, std::size_t size = 2050) {
    std::string destination = "old";
    int32_t foundLine = 0;
    const int32_t length = readIniEntry(section, key, destination, size, path, problem, &foundLine);
    // Holds for failed lookups too: an untouched "old" returns 3.
    EXPECT_EQ(length, static_cast<int32_t>(destination.size()));
    // The same lookup over the lines read once finds the same.
    std::vector<std::string> lines;
    // Skipped when the file cannot be opened, so a missing file is tested through the path
    // overload alone.
    if (readIniLines(path, lines)) {
      std::string fromLines = "old";
      IniProblem linesProblem;
      int32_t linesFoundLine = 0;
      EXPECT_EQ(readIniEntry(section, key, fromLines, size, lines, &linesProblem, &linesFoundLine),
                length)
          << key;
      EXPECT_EQ(fromLines, destination) << key;
      EXPECT_EQ(linesFoundLine, foundLine) << key;
      // The fault details are compared only when the test passes a problem of its own.
      if (problem != nullptr) {
        EXPECT_EQ(linesProblem.fault, problem->fault) << key;
        EXPECT_EQ(linesProblem.line, problem->line) << key;
        EXPECT_EQ(linesProblem.length, problem->length) << key;
      }
    }
    return destination;
  }
};

TEST_F(ReadIniEntryTest, FindsKeysAsTheFormatDefinesThem) {
  ASSERT_TRUE(writeFile(path,
                        "SQL001=outside any section\r\n"
                        " [REGVAL]\r\n"
                        "SQL001=after a header with a blank before it\r\n"
                        "[REGVAL]  \t\r\n"
                        "sql001=lower case\r\n"
                        "SQL001=select a\r\n"
                        "SQL001=second of the same key\r\n"
                        " SQL002 =  where x = y  \r\n"
                        "no equals sign here\r\n"
                        "  = nothing before it\r\n"
                        "\tSQL003\t=\tTab\t\n"
                        "SQL004=\r\n"
                        "SQL005=a=b=c\r\n"
                        "  [next] whatever follows\r\n"
                        "SQL006=in the next section\r\n"
                        "[REGVAL]\r\n"
                        "SQL007=in a second REGVAL\r\n"
                        "[NAME]\r\n"
                        "NAM001=last line without its end"));
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  // "select a" shows that the first of two equal keys counts, and SQL00 that a key must match
  // whole. SQL004 expects an empty string, not "old", because the key is there without a value.
  const Case cases[] = {
      {"REGVAL", "SQL001", "select a"},
      {"REGVAL", "sql001", "lower case"},
      {"REGVAL", "SQL002", "where x = y"},
      {"REGVAL", "SQL003", "Tab"},
      {"REGVAL", "SQL004", ""},
      {"REGVAL", "SQL005", "a=b=c"},
      {"REGVAL", "SQL006", "old"},
      {"REGVAL", "SQL007", "old"},
      {"REGVAL", "SQL00", "old"},
      {"regval", "SQL001", "old"},
      {"NAME", "NAM001", "last line without its end"},
      {"TYPE", "TYP001", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + " " + c.key);
    // Starts with a fault set, so the test fails if a lookup does not reset it.
    IniProblem problem{IniFault::kLineTooLong, 9, 9};
    EXPECT_EQ(lookUp(c.section, c.key, &problem), c.expected);
    EXPECT_EQ(problem.fault, IniFault::kNone);
  }
}

// The path is never written to, so opening the file fails.
TEST_F(ReadIniEntryTest, MissingFileLeavesTheDestination) {
  EXPECT_EQ(lookUp("REGVAL", "SQL001"), "old");
}

TEST_F(ReadIniEntryTest, LongLinesAreReadWhole) {
  // A reader that cut lines would see a header in the second half of the
  // first line and a key line in the second half of the long comment.
  const std::string pad(200, 'x');
  ASSERT_TRUE(writeFile(path, pad +
                                  "[TYPE]\r\n"
                                  "[TYPE]\r\n"
                                  "TYP001=A\r\n"
                                  "[NAME]\r\n" +
                                  pad + "\r\n"));
  EXPECT_EQ(lookUp("TYPE", "TYP001"), "A");
}

// Most limits are tried at the last length accepted and at the first one refused.
TEST_F(ReadIniEntryTest, InputOverTheFormatsLimitsIsRefused) {
  // One "K" and 38 "k" make exactly the 39 characters allowed before "=".
  const std::string key39 = std::string("K").append(38, 'k');
  const std::string section37(37, 'S');
  struct Case {
    std::string name;
    std::string section;
    std::string key;
    std::string line;  // the second line of the section, after "A=1"
    // Size of the destination in bytes, one more than the longest value it takes.
    std::size_t size;
    IniFault fault;
    // 3 for a refused line, since the header and "A=1" come first; 0 when there is no fault or the
    // section name is at fault.
    int32_t lineNumber;
    std::size_t length;
    std::string expected;
  };
  // The blanks are what matters in several cases. Two blanks before a key of 39 are not counted,
  // but one between it and "=" makes 40. "B=v" with 116 blanks is a line of 119, though its value
  // is one character. " 12345 " is trimmed to 5 characters before it is measured against a size of
  // 6.
  const Case cases[] = {
      {"line of 118", "REGVAL", "B", "B=" + std::string(116, 'v'), 2050, IniFault::kNone, 0, 0,
       std::string(116, 'v')},
      {"line of 119", "REGVAL", "B", "B=" + std::string(117, 'v'), 2050, IniFault::kLineTooLong, 3,
       119, "old"},
      {"long line before the key's line", "REGVAL", "Z", std::string(119, 'c'), 2050,
       IniFault::kLineTooLong, 3, 119, "old"},
      {"blanks count for the line", "REGVAL", "B", "B=v" + std::string(116, ' '), 2050,
       IniFault::kLineTooLong, 3, 119, "old"},
      {"key text of 39", "REGVAL", key39, "  " + key39 + "=v", 2050, IniFault::kNone, 0, 0, "v"},
      {"key text of 40 with blanks", "REGVAL", key39, key39 + " =v", 2050, IniFault::kKeyTooLong, 3,
       40, "old"},
      {"other line with a long key text", "REGVAL", "Z", std::string(45, 'k') + "=v", 2050,
       IniFault::kKeyTooLong, 3, 45, "old"},
      {"value fits the destination", "REGVAL", "B", "B= 12345 ", 6, IniFault::kNone, 0, 0, "12345"},
      {"value over the destination", "REGVAL", "B", "B=123456", 6, IniFault::kValueTooLong, 3, 6,
       "old"},
      {"section name of 37", section37, "B", "", 2050, IniFault::kNone, 0, 0, "old"},
      {"section name of 38", section37 + "S", "B", "", 2050, IniFault::kSectionNameTooLong, 0, 38,
       "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The line of 300 characters after [NEXT] must not be reported. The lookup in the section with
    // a name of 37 finds no B and runs up to [NEXT], so it would fail if the scan went further.
    ASSERT_TRUE(writeFile(path, "[" + c.section + "]\r\nA=1\r\n" + c.line + "\r\n[NEXT]\r\n" +
                                    std::string(300, 'n') + "\r\n"));
    IniProblem problem;
    EXPECT_EQ(lookUp(c.section, c.key, &problem, c.size), c.expected);
    EXPECT_EQ(problem.fault, c.fault);
    EXPECT_EQ(problem.line, c.lineNumber);
    EXPECT_EQ(problem.length, c.length);
  }
}

TEST_F(ReadIniEntryTest, KeyFoundBeforeALongLineIsDelivered) {
  // The lookup stops at its key; later lines are checked by later lookups.
  ASSERT_TRUE(writeFile(path, "[TYPE]\nTYP001=A\n" + std::string(200, 'x') + "\n"));
  IniProblem problem;
  EXPECT_EQ(lookUp("TYPE", "TYP001", &problem), "A");
  EXPECT_EQ(problem.fault, IniFault::kNone);
  EXPECT_EQ(lookUp("TYPE", "TYP002", &problem), "old");
  EXPECT_EQ(problem.fault, IniFault::kLineTooLong);
}

}  // namespace
}  // namespace ravlon
