/*
 * Checks the reading of list texts, the order and uniqueness of names, and the division into
 * shares, whose hash is pinned to fixed values because machines must agree on it.
 */
#include "fleet/input/terminal_list.h"

#include <gtest/gtest.h>

#include <set>

namespace ravlon::fleet {
namespace {

using Names = std::vector<std::string>;

TEST(TerminalList, ReadsOneNameALine) {
  TerminalList list;
  // Only t1, t2 and t3 remain: the indented # line is a comment once its blanks are dropped, the
  // second t1 is no longer new, and t3 counts without a line end.
  ASSERT_TRUE(addListText("# Pforte\r\n t1 \r\n\n\t\nt2\t\n  # not a name\nt1\nt3", list).ok());
  EXPECT_EQ(list.names(), (Names{"t1", "t2", "t3"}));
}

TEST(TerminalList, KeepsTheFirstPlaceOfANameGivenTwice) {
  TerminalList list;
  EXPECT_TRUE(list.add("b"));
  ASSERT_TRUE(addListText("a\nb\nc\na\n", list).ok());
  EXPECT_FALSE(list.add("c"));
  EXPECT_EQ(list.names(), (Names{"b", "a", "c"}));
}

TEST(TerminalList, RefusesControlCharacters) {
  // The length 8 keeps the zero byte in the second text, and a CR is dropped only at a line's end,
  // not inside it.
  for (const std::string& text :
       {std::string("t1\nt\x01x\n"), std::string("t1\nt2\0x\n", 8), std::string("ok\nx\ry\n")}) {
    TerminalList list;
    const Status status = addListText(text, list);
    EXPECT_FALSE(status.ok()) << text;
    EXPECT_EQ(status.reason(), "line 2 holds a control character");
  }
}

TEST(TerminalList, HashIsFnv1a32) {
  EXPECT_EQ(fnv1a32(""), 0x811C9DC5u);
  EXPECT_EQ(fnv1a32("a"), 0xE40C292Cu);
  EXPECT_EQ(fnv1a32("foobar"), 0xBF9CF968u);
  // The hash is 3214735720, a multiple of 7, so the share is 1.
  EXPECT_EQ(shareOf("foobar", 7), 0xBF9CF968u % 7 + 1);
}

TEST(TerminalList, SharesAreDisjointAndComplete) {
  Names names;
  for (int i = 0; i < 500; ++i)
    names.push_back("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250));
  for (const uint32_t count : {1u, 2u, 3u, 7u}) {
    // A multiset, so a name that fell into two shares would be counted twice and fail the
    // comparison below.
    std::multiset<std::string> seen;
    for (uint32_t index = 1; index <= count; ++index) {
      // A share read from the list in another order holds the same names.
      Names reversed(names.rbegin(), names.rend());
      const Names share = shareOfList(names, index, count);
      const Names other = shareOfList(reversed, index, count);
      EXPECT_EQ(std::set<std::string>(share.begin(), share.end()),
                std::set<std::string>(other.begin(), other.end()));
      if (count > 1) {
        EXPECT_LT(share.size(), names.size());
      }
      seen.insert(share.begin(), share.end());
    }
    EXPECT_EQ(seen, std::multiset<std::string>(names.begin(), names.end())) << count;
  }
}

}  // namespace
}  // namespace ravlon::fleet
