/*
 * Checks the escaping of control bytes from four sides: which bytes change, where a limit cuts,
 * what a reply keeps of its line ends, and whether a name is reported as holding such bytes.
 * Expected texts spell an escape with a doubled backslash, so they hold the four visible
 * characters and not the byte.
 */
#include "base/shown_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace ravlon {
namespace {

TEST(ShownBytesTest, ControlBytesAreEscapedLatin1Passes) {
  struct Case {
    // A std::string with a given length can carry the zero byte of one case, which would end a
    // plain C string.
    std::string bytes;
    std::string shown;
  };
  const Case cases[] = {
      {"200 ok", "200 ok"},
      {"200 hi\r\nforged line", "200 hi\\x0D\\x0Aforged line"},
      {"\x1B[2J", "\\x1B[2J"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x7F\x80\x9B\x9F", "\\x7F\\x80\\x9B\\x9F"},
      {"Gr\xFC\xDF Gott \xA0\xFF", "Gr\xFC\xDF Gott \xA0\xFF"},
      {"back\\slash", "back\\slash"},
  };
  for (const Case& c : cases) {
    std::string line;
    appendEscaped(line, c.bytes);
    EXPECT_EQ(line, c.shown) << c.shown;
  }
}

TEST(ShownBytesTest, CutNeverFallsInsideAnEscape) {
  struct Case {
    std::string start;
    std::string bytes;
    std::size_t limit;
    std::string line;
  };
  // Three characters are there at the start and "a\rbc" needs 7 more when escaped. Limit 9 leaves
  // out only the "c", 8 ends right behind the escape, and 7 leaves three places after the "a", one
  // too few.
  const Case cases[] = {
      {"   ", "abcdef", 5, "   ab"},
      {"   ", "a\rbc", 9, "   a\\x0Db"},
      {"   ", "a\rbc", 8, "   a\\x0D"},
      {"   ", "a\rbc", 7, "   a"},  // the escape would not fit whole
      {"   ", "a\rbc", 4, "   a"},
      {"", std::string(300, '\n'), 199,
       [] {
         // 199 characters hold 49 whole escapes, 196 characters; the last three places stay empty.
         std::string s;
         for (int i = 0; i < 49; ++i) s += "\\x0A";
         return s;
       }()},
  };
  for (const Case& c : cases) {
    std::string line = c.start;
    appendEscaped(line, c.bytes, c.limit);
    EXPECT_EQ(line, c.line);
    EXPECT_LE(line.size(), c.limit);
  }
}

TEST(ShownBytesTest, ReplyKeepsOnlyItsFinalLineEnd) {
  EXPECT_EQ(escapedReply("200 ok\r\n"), "200 ok\r\n");
  EXPECT_EQ(escapedReply("200 a\r\nb\r\n"), "200 a\\x0D\\x0Ab\r\n");
  // A lone LF is no CR LF, so it is escaped even at the very end.
  EXPECT_EQ(escapedReply("200 a\n"), "200 a\\x0A");
  EXPECT_EQ(escapedReply("\r\n"), "\r\n");
  EXPECT_EQ(escapedReply("\r"), "\\x0D");
}

TEST(ShownBytesTest, NamesWithControlCharacters) {
  EXPECT_FALSE(hasControlCharacter("pforte-nord 1"));
  EXPECT_FALSE(hasControlCharacter("M\xFCller \xA0\xFF"));  // Latin-1 letters and signs
  EXPECT_TRUE(hasControlCharacter("T1\r\nforged"));
  EXPECT_TRUE(hasControlCharacter("T\t1"));
  EXPECT_TRUE(hasControlCharacter("T\x7F"));
  EXPECT_TRUE(hasControlCharacter("M\xFCller \x85"));  // C1: NEL
  // The literal is split because a hex escape takes in every hex digit that follows: the "2" would
  // otherwise become part of it.
  EXPECT_TRUE(
      hasControlCharacter("T\x9B"
                          "2J"));  // C1: CSI
  EXPECT_TRUE(hasControlCharacter("T\x80"));
}

}  // namespace
}  // namespace ravlon
