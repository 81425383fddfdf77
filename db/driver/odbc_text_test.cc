/*
 * Checks the conversions over bytes 1 to 255 and on texts with no Latin-1 form, then the brace
 * quoting and the plain-value check on fixed strings.
 */
#include "db/driver/odbc_text.h"

#include <gtest/gtest.h>

namespace ravlon {
namespace {

TEST(OdbcTextTest, Latin1ToUtf16AndBack) {
  const std::string all = [] {
    std::string text;
    for (int c = 1; c < 256; ++c) text.push_back(static_cast<char>(c));
    return text;
  }();
  const std::u16string wide = latin1ToUtf16(all);
  ASSERT_EQ(wide.size(), 255u);
  // The text starts at byte 1, so byte c sits at index c - 1.
  EXPECT_EQ(wide[0xE4 - 1], u'\u00E4');
  EXPECT_EQ(wide[0x80 - 1], u'\u0080');  // C1 range: the code point, not a code page's
  std::string back;
  EXPECT_TRUE(utf16ToLatin1(wide, back));
  EXPECT_EQ(back, all);
}

TEST(OdbcTextTest, Utf16WithoutLatin1FormIsRefusedWhole) {
  const std::pair<std::u16string, bool> cases[] = {
      {u"Gr\u00FC\u00DF Gott", true},
      {u"", true},
      {u"5 \u20AC", false},                // euro sign
      {u"u\u0308", false},                 // decomposed umlaut
      {u"\U0001F600", false},              // surrogate pair
      {std::u16string(1, 0xD800), false},  // lone surrogate
  };
  for (const auto& [text, ok] : cases) {
    // Not empty at the start, so that a refusal that left old content behind would show.
    std::string latin1 = "old";
    EXPECT_EQ(utf16ToLatin1(text, latin1), ok);
    if (!ok) {
      EXPECT_EQ(latin1, "");
    }
  }
}

TEST(OdbcTextTest, ConnectionStringValues) {
  EXPECT_EQ(connectBraced("a;b}c{"), "{a;b}}c{}");
  EXPECT_EQ(connectBraced(""), "{}");
  // The two braces double to four, and the closing one makes five.
  EXPECT_EQ(connectBraced("}}"), "{}}}}}");
  for (const char* bad : {"a;b", "a{", "b}", "k=v"}) EXPECT_FALSE(connectPlainValueOk(bad));
  // The length is given because a view of the bare literal would end at the zero byte.
  EXPECT_FALSE(connectPlainValueOk(std::string_view("a\0b", 3)));
  EXPECT_TRUE(connectPlainValueOk("scott@db1.example:1521/ORCL"));
}

}  // namespace
}  // namespace ravlon
