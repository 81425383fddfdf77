/*
 * Checks the text functions against fixed inputs and expected strings, with most weight on the
 * edges: where a control range ends, where a duration changes its unit, and which malformed texts
 * the parsers refuse. UTF-8 validity runs as a parameterized table, one test per case. The local
 * time test swaps the TZ variable through ZoneScope, which changes the whole process and puts the
 * old value back when its scope ends.
 */
#include "fleet/words/text.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

namespace ravlon::fleet {
namespace {

TEST(FleetText, Latin1BecomesUtf8WithControlsEscaped) {
  EXPECT_EQ(shownLatin1("200 gespeichert"), "200 gespeichert");
  EXPECT_EQ(shownLatin1("Gr\xFC\xDF Gott"), "Gr\xC3\xBC\xC3\x9F Gott");
  // 0x9B is inside the C1 range and is escaped; 0xA0 is the first byte above it and becomes
  // ordinary UTF-8.
  EXPECT_EQ(shownLatin1("a\r\n\x1B[2J\x7F\x9B\xA0"), "a\\x0D\\x0A\\x1B[2J\\x7F\\x9B\xC2\xA0");
  // The explicit length keeps the zero byte, at which a plain literal would end.
  EXPECT_EQ(shownLatin1(std::string("x\0y", 3)), "x\\x00y");
}

struct Utf8Case {
  std::string text;
  bool valid;
};

// GoogleTest finds this overload by argument lookup and uses it to print a failing case, so it
// must stay in the namespace of Utf8Case.
void PrintTo(const Utf8Case& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.text) << (c.valid ? " valid" : " invalid");
}

class FleetUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(FleetUtf8, IsValidAsRfc3629Says) {
  EXPECT_EQ(isUtf8(GetParam().text), GetParam().valid);
}

// The refused cases are, in order, a Latin-1 byte that can start no sequence, an overlong zero, a
// surrogate, 0x110000 just past the last code point, and a sequence cut short.
INSTANTIATE_TEST_SUITE_P(
    Table, FleetUtf8,
    ::testing::Values(Utf8Case{"", true}, Utf8Case{"pforte-nord", true},
                      Utf8Case{"M\xC3\xBCller", true}, Utf8Case{"\xEF\xBB\xBFx", true},
                      Utf8Case{"\xF0\x9F\x98\x80", true}, Utf8Case{"M\xFCller", false},
                      Utf8Case{"\xC0\x80", false}, Utf8Case{"\xED\xA0\x80", false},
                      Utf8Case{"\xF4\x90\x80\x80", false}, Utf8Case{"\xC3", false}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(FleetText, NamesShownAsUtf8OrLatin1) {
  EXPECT_EQ(shownName("M\xC3\xBCller"), "M\xC3\xBCller");
  EXPECT_EQ(shownName("M\xFCller"), "M\xC3\xBCller");
  // The literal is split because a hex escape takes every hex digit that follows: \x1Bb would be
  // read as one escape.
  EXPECT_EQ(shownName("a\x1B"
                      "b\xC2\x9B"),
            "a\\x1Bb\\xC2\\x9B");
}

TEST(FleetText, JsonStrings) {
  EXPECT_EQ(jsonEscaped("a\"b\\c"), "a\\\"b\\\\c");
  EXPECT_EQ(jsonEscaped("\r\n\x01\x7F"), "\\u000D\\u000A\\u0001\\u007F");
  // Here the two bytes C2 9B become one escape for their code point, whereas shownName writes one
  // for each byte.
  EXPECT_EQ(jsonEscaped("Gr\xC3\xBC\xC3\x9F \xC2\x9B\xC2\xA0"),
            "Gr\xC3\xBC\xC3\x9F \\u009B\xC2\xA0");
  // A stray byte is never passed on as invalid UTF-8.
  EXPECT_EQ(jsonEscaped("\xFC\x9B"), "\xC3\xBC\\u009B");
  EXPECT_EQ(latin1ToUtf8("Gr\xFC\xDF\x1B"), "Gr\xC3\xBC\xC3\x9F\x1B");
  EXPECT_EQ(nameAsUtf8("s\xFC"
                       "d"),
            "s\xC3\xBC"
            "d");
  EXPECT_EQ(nameAsUtf8("s\xC3\xBC"
                       "d"),
            "s\xC3\xBC"
            "d");
}

// Sets the time zone for one test.
class ZoneScope {
 public:
  // Zones live in the environment of the process, so scopes must not overlap across threads.
  explicit ZoneScope(const char* zone) {
    const char* old = ::getenv("TZ");
    had_ = old != nullptr;
    // Copied, since the pointer from getenv may not outlive the setenv below.
    if (had_) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    // A TZ that was unset is removed again, as an empty TZ is not the same as none.
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(FleetText, IsoTimeCarriesTheOffset) {
  // 2026-12-18 09:21:21 UTC
  const int64_t millis = 1797585681000 + 999;
  {
    ZoneScope zone("UTC0");
    EXPECT_EQ(isoLocalTime(millis), "2026-12-18T09:21:21.999+00:00");
  }
  {
    // POSIX zone strings count westward, so CET-1 is one hour ahead of UTC and NST+3:30 is behind
    // it.
    ZoneScope zone("CET-1");
    EXPECT_EQ(isoLocalTime(millis), "2026-12-18T10:21:21.999+01:00");
  }
  {
    ZoneScope zone("NST+3:30");
    EXPECT_EQ(isoLocalTime(millis), "2026-12-18T05:51:21.999-03:30");
  }
}

TEST(FleetText, DurationsAndCountsAsPeopleWriteThem) {
  // Pairs such as 59949 and 59950, or 3599499 and 3599500, stand on either side of a change of
  // unit.
  const std::pair<int64_t, const char*> durations[] = {
      {0, "0 ms"},
      {29, "29 ms"},
      {999, "999 ms"},
      {1000, "1.0 s"},
      {1234, "1.2 s"},
      {59949, "59.9 s"},
      {59950, "1 min 0 s"},
      {139200, "2 min 19 s"},
      {3599499, "59 min 59 s"},
      {3599500, "1 h 00 min"},
      {3725000, "1 h 02 min"},
      {-5, "0 ms"},
  };
  for (const auto& [millis, text] : durations) EXPECT_EQ(durationText(millis), text) << millis;
  EXPECT_EQ(terminalCount(0), "0 terminals");
  EXPECT_EQ(terminalCount(1), "1 terminal");
  EXPECT_EQ(terminalCount(2), "2 terminals");
}

TEST(FleetText, ClockTexts) {
  EXPECT_EQ(clockText(0), "0:00");
  EXPECT_EQ(clockText(65), "1:05");
  EXPECT_EQ(clockText(3725), "1:02:05");
  EXPECT_EQ(clockText(-3), "0:00");
}

TEST(FleetText, RowTimes) {
  EXPECT_EQ(rowTimeText(std::string("20261218102121")), "2026-12-18 10:21:21");
  // One digit short of a stamp, so it comes back as it stands.
  EXPECT_EQ(rowTimeText(std::string("2026121810212")), "2026121810212");
  EXPECT_EQ(rowTimeText(std::string("2026-12-18\x1B")), "2026-12-18\\x1B");
  EXPECT_EQ(rowTimeText(std::nullopt), "an unknown time");
}

TEST(FleetText, TimesOfTheReportAreReadBack) {
  EXPECT_EQ(isoTimeMillis("2026-12-18T10:21:21.042+01:00"), 1797585681042);
  // The same instant as the line above, written with a negative offset: 04:21:21 plus five hours
  // is 09:21:21 UTC.
  EXPECT_EQ(isoTimeMillis("2026-12-18T04:21:21.042-05:00"), 1797585681042);
  // The second and third have the right length and fail on the missing T and on month 13; the
  // others fail on length alone.
  for (const char* bad : {"", "2026-12-18 10:21:21.042+01:00", "2026-13-18T10:21:21.042+01:00",
                          "2026-12-18T10:21:21+01:00", "2026-12-18T10:21:21.042Z"}) {
    EXPECT_EQ(isoTimeMillis(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(secondsTextMillis("1.234"), 1234);
  EXPECT_EQ(secondsTextMillis("12.5"), 12500);
  EXPECT_EQ(secondsTextMillis("0"), 0);
  // Sign, exponent, a fourth decimal and a missing digit on either side of the point are each
  // refused.
  for (const char* bad : {"", "-1.0", "1.", ".5", "1.2345", "1e3"}) {
    EXPECT_EQ(secondsTextMillis(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace ravlon::fleet
