/*
 * Checks the conversions with a table of valid, unconvertible and malformed inputs, then with
 * repeated and exhaustive text. The table drives utf8ToLatin1 and isValidUtf8 together, so the two
 * cannot disagree on what counts as UTF-8.
 */
#include "base/latin1.h"

#include <gtest/gtest.h>

#include <string>

namespace ravlon {
namespace {

struct Utf8Case {
  // Printed when a check fails, to tell which row it was.
  const char* what;
  std::string input;
  Utf8ToLatin1 result;
  std::string latin1;
};

TEST(Latin1Test, Utf8ToLatin1) {
  const Utf8Case cases[] = {
      {"ASCII", "Pforte Nord", Utf8ToLatin1::kConverted, "Pforte Nord"},
      {"empty", "", Utf8ToLatin1::kConverted, ""},
      {"umlauts", "Gr\xC3\xBC\xC3\x9F Gott", Utf8ToLatin1::kConverted, "Gr\xFC\xDF Gott"},
      {"top of Latin-1", "\xC3\xBF\xC2\x80", Utf8ToLatin1::kConverted, "\xFF\x80"},
      {"euro sign", "5 \xE2\x82\xAC", Utf8ToLatin1::kNotLatin1, ""},
      {"byte-order mark", "\xEF\xBB\xBFGruss", Utf8ToLatin1::kNotLatin1, ""},
      {"decomposed umlaut", "Mu\xCC\x88ller", Utf8ToLatin1::kNotLatin1, ""},
      {"four-byte character", "\xF0\x9F\x98\x80", Utf8ToLatin1::kNotLatin1, ""},
      {"overlong zero", "a\xC0\x80", Utf8ToLatin1::kNotUtf8, "a\xC0\x80"},
      {"overlong slash", "\xE0\x80\xAF", Utf8ToLatin1::kNotUtf8, "\xE0\x80\xAF"},
      {"surrogate", "\xED\xA0\x80", Utf8ToLatin1::kNotUtf8, "\xED\xA0\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", Utf8ToLatin1::kNotUtf8, "\xF4\x90\x80\x80"},
      {"cut sequence", "Gr\xC3", Utf8ToLatin1::kNotUtf8, "Gr\xC3"},
      {"Latin-1 stored raw", "Gr\xFC\xDF Gott", Utf8ToLatin1::kNotUtf8, "Gr\xFC\xDF Gott"},
      {"lone continuation byte", "\x80", Utf8ToLatin1::kNotUtf8, "\x80"},
  };
  for (const Utf8Case& c : cases) {
    // Old content shows that the output is replaced on every path, including those that must leave
    // it empty.
    std::string latin1 = "old";
    EXPECT_EQ(utf8ToLatin1(c.input, latin1), c.result) << c.what;
    EXPECT_EQ(latin1, c.latin1) << c.what;
    // Text with characters beyond Latin-1 is still valid UTF-8; only kNotUtf8 rows must be
    // rejected.
    EXPECT_EQ(isValidUtf8(c.input), c.result != Utf8ToLatin1::kNotUtf8) << c.what;
  }
}

TEST(Latin1Test, HundredUmlautsKeepTheirCount) {
  std::string utf8;
  // C3 A4 is one character in two bytes, so 200 bytes must shrink to 100.
  for (int i = 0; i < 100; ++i) utf8 += "\xC3\xA4";
  std::string latin1;
  ASSERT_EQ(utf8ToLatin1(utf8, latin1), Utf8ToLatin1::kConverted);
  EXPECT_EQ(latin1, std::string(100, '\xE4'));
}

TEST(Latin1Test, EveryLatin1ByteRoundTrips) {
  std::string all;
  // Includes the zero byte, so nothing may treat the text as ending there. The UTF-8 form has 128
  // + 2 * 128 = 384 bytes.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string utf8 = latin1ToUtf8(all);
  EXPECT_TRUE(isValidUtf8(utf8));
  std::string back;
  ASSERT_EQ(utf8ToLatin1(utf8, back), Utf8ToLatin1::kConverted);
  EXPECT_EQ(back, all);
}

}  // namespace
}  // namespace ravlon
