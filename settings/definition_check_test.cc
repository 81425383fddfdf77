/*
 * Writes small definition files to a temporary directory, runs findUnreadKeyLines on them and
 * compares each returned line, field by field and in file order, with a Named record from the
 * test. The tests cover the reasons a key line can be left unread, lists that run past key 999,
 * and files that yield no result because they are missing or over a limit.
 */
#include "settings/definition_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_support.h"

namespace ravlon {

// How a failing case shows a line named.
void PrintTo(const UnreadKeyLine& u, std::ostream* out) {
  *out << "{" << u.line << ", " << u.section << ", " << u.key << ", " << static_cast<int>(u.why)
       << ", " << u.endKey << ", " << u.otherLine << "}";
}

namespace {

using Why = UnreadKeyLine::Why;

// A key line named, as the test writes it.
struct Named {
  // Counted from 1 over the whole file, section headers included.
  int32_t line;
  const char* section;
  const char* key;
  Why why;
  // Empty unless the reason is kAfterMissing or kAfterEmpty.
  const char* endKey;
  // 0 for kNoListKey and kAfterMissing, which have no other line to point to.
  int32_t otherLine;

  // The operands differ in type, so a Named has to stand on the left in EXPECT_EQ. The char
  // pointers are compared by content, because the other operand of each is a std::string.
  bool operator==(const UnreadKeyLine& u) const {
    return line == u.line && section == u.section && key == u.key && why == u.why &&
           endKey == u.endKey && otherLine == u.otherLine;
  }
};

// The sections every case needs, after the lines of the case.
constexpr const char* kRest = "[TYPE]\r\nTYP001=STRING\r\n[NAME]\r\nNAM001=Alpha\r\n";

TEST(DefinitionCheckTest, NamesEveryKeyLineTheLoadNeverReads) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<Named> named;
  };
  const Case cases[] = {
      {"every line read",
       std::string("[REGVAL]\r\nSQL001=select a\r\nSQL002=where b\r\n") + kRest,
       {}},
      {"a mistyped key and the key after the gap",
       std::string(
           "[REGVAL]\r\nSQL001=select a, b\r\nSQL02=from t\r\nSQL003=where c = $parm01\r\n") +
           kRest,
       {{3, "REGVAL", "SQL02", Why::kNoListKey, "", 0},
        {4, "REGVAL", "SQL003", Why::kAfterMissing, "SQL002", 0}}},
      {"keys in another case or with four digits below 1000",
       std::string("[REGVAL]\r\nSQL001=select a\r\nsql002=x\r\nSQL0002=y\r\nSQL000=z\r\n") + kRest,
       {{3, "REGVAL", "sql002", Why::kNoListKey, "", 0},
        {4, "REGVAL", "SQL0002", Why::kNoListKey, "", 0},
        {5, "REGVAL", "SQL000", Why::kNoListKey, "", 0}}},
      {"a key after an empty value",
       "[REGVAL]\r\nSQL001=select a, b\r\n[TYPE]\r\nTYP001=STRING\r\nTYP002=\r\nTYP003=STRING\r\n"
       "[NAME]\r\nNAM001=Alpha,Beta\r\n",
       {{6, "TYPE", "TYP003", Why::kAfterEmpty, "TYP002", 5}}},
      {"a key given twice, and a filled one after an empty first",
       "[REGVAL]\r\nSQL001=select a\r\n  SQL001 = select b\r\n[TYPE]\r\nTYP001=\r\n"
       "TYP001=STRING\r\n[NAME]\r\nNAM001=Alpha\r\n",
       {{3, "REGVAL", "SQL001", Why::kGivenTwice, "", 2},
        {6, "TYPE", "TYP001", Why::kGivenTwice, "", 5}}},
      {"a second section of the same name, right after the first",
       std::string("[REGVAL]\r\nSQL001=select a\r\n[REGVAL]  \r\nSQL002=where b\r\n") + kRest +
           "[NAME]\r\nNAM002=Beta\r\n",
       {{4, "REGVAL", "SQL002", Why::kSecondSection, "", 1},
        {10, "NAME", "NAM002", Why::kSecondSection, "", 7}}},
      {"lines outside the three sections, and lines that are no key lines",
       std::string("SQL002=before any section\r\n[REGVAL]\r\nSQL001=select a\r\nno key\r\n"
                   "= no key either\r\n[OTHER]\r\nSQL002=elsewhere\r\n") +
           kRest,
       {}},
      {"a line starting with [ ends the section",
       std::string("[REGVAL]\r\nSQL001=select a\r\n [REGVAL]\r\nSQL002=where b\r\n") + kRest,
       {}},
      {"LF line ends and a last line without one",
       "[REGVAL]\nSQL001=select a\nSQL003=x\n[TYPE]\nTYP001=STRING\n[NAME]\nNAM001=Alpha\n"
       "NAM001=Beta",
       {{3, "REGVAL", "SQL003", Why::kAfterMissing, "SQL002", 0},
        {8, "NAME", "NAM001", Why::kGivenTwice, "", 7}}},
      {"a list without its first key names every line of it",
       std::string("[REGVAL]\r\nSQL002=select a\r\n") + kRest,
       {{2, "REGVAL", "SQL002", Why::kAfterMissing, "SQL001", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.file("RAVLONISTRY.TEST.INI");
    ASSERT_TRUE(testing::writeFile(path, c.file));
    const std::vector<UnreadKeyLine> unread = findUnreadKeyLines(path);
    // The sizes must agree before the loop indexes both vectors by the same i. A mismatch ends the
    // whole test, so later cases do not run.
    ASSERT_EQ(unread.size(), c.named.size()) << ::testing::PrintToString(unread);
    for (std::size_t i = 0; i < unread.size(); ++i) EXPECT_EQ(c.named[i], unread[i]) << i;
  }
}

TEST(DefinitionCheckTest, KeysPastNineHundredNinetyNineAreRead) {
  std::string file = "[REGVAL]\r\n";
  for (int n = 1; n <= 1001; ++n) {
    // Pads to at least three digits: 7 gives SQL007, 42 gives SQL042, and 1000 stays SQL1000.
    file += "SQL" + std::string(n < 10 ? "00" : n < 100 ? "0" : "") + std::to_string(n) + "=x\r\n";
  }
  // Key 1002 is spelled SQL1002, so the extra zero makes this line no list key, although its
  // number would be the next in turn.
  file += std::string("SQL01002=y\r\n") + kRest;
  testing::TempDir dir;
  const std::string path = dir.file("RAVLONISTRY.TEST.INI");
  ASSERT_TRUE(testing::writeFile(path, file));
  const std::vector<UnreadKeyLine> unread = findUnreadKeyLines(path);
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_EQ((Named{1003, "REGVAL", "SQL01002", Why::kNoListKey, "", 0}), unread[0]);
}

TEST(DefinitionCheckTest, AFileThatCannotBeReadOrIsRefusedNamesNothing) {
  testing::TempDir dir;
  // An unopened file reads as lists that end at their first key, and the second pass finds no
  // lines to name.
  EXPECT_TRUE(findUnreadKeyLines(dir.file("missing.INI")).empty());
  // A line over the format's limit: the load refuses the list aloud.
  const std::string path = dir.file("RAVLONISTRY.TEST.INI");
  ASSERT_TRUE(testing::writeFile(path, "[REGVAL]\r\nSQL001=" + std::string(200, 'x') +
                                           "\r\nSQL003=y\r\n" + kRest + "NAM003=z\r\n"));
  const std::vector<UnreadKeyLine> unread = findUnreadKeyLines(path);
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_EQ((Named{8, "NAME", "NAM003", Why::kAfterMissing, "NAM002", 0}), unread[0]);
}

}  // namespace
}  // namespace ravlon
