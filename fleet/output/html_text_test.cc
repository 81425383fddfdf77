/*
 * Runs htmlText over a table of inputs and compares each result exactly, with and without kept
 * line ends.
 */
#include "fleet/output/html_text.h"

#include <gtest/gtest.h>

namespace ravlon::fleet {
namespace {

TEST(HtmlText, EscapesMarkupControlsAndBidiControls) {
  // "a\0b" needs its explicit length, or the string would end at the zero byte. The "fdp.exe"
  // literal is split off because its f would otherwise be read as one more digit of the hex
  // escape.
  const struct {
    std::string in;
    bool pre;
    std::string out;
  } cases[] = {
      {"t1", false, "t1"},
      {"<img src=x onerror=alert(1)>", false, "&lt;img src=x onerror=alert(1)&gt;"},
      {"a&b \"q\" 'r'", false, "a&amp;b &quot;q&quot; &#39;r&#39;"},
      {"&lt;", false, "&amp;lt;"},
      {"caf\xC3\xA9 \xE2\x82\xAC", false, "caf\xC3\xA9 \xE2\x82\xAC"},
      {std::string("a\0b", 3), false, "a\\x00b"},
      {"a\x1B[2Jb\x7F", false, "a\\x1B[2Jb\\x7F"},
      {"c1 \xC2\x85 end", false, "c1 \\x85 end"},
      {"line\r\nnext\tx", false, "line\\x0D\\x0Anext\\x09x"},
      {"line\r\nnext\tx\ry", true, "line\nnext\tx\\x0Dy"},
      {"abc\xE2\x80\xAE"
       "fdp.exe",
       false, "abc\\u202Efdp.exe"},
      {"\xE2\x81\xA6x\xE2\x81\xA9", false, "\\u2066x\\u2069"},
      {"bad \xFF\xC3 end", false, "bad \\xFF\\xC3 end"},
      {"cut \xE2\x82", false, "cut \\xE2\\x82"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(htmlText(c.in, c.pre), c.out) << c.in;
  }
}

}  // namespace
}  // namespace ravlon::fleet
