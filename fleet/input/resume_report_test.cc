/*
 * Checks how report texts become the outcomes a resumed fleet goes by, and how the flat JSON
 * objects in them are read. The report tests feed lines to a ResumeOutcomes, then ask it by
 * terminal name or compare the reason it gives. A report counts as a whole or not at all, so the
 * tests of refused reports also look at what the object holds afterwards.
 */
#include "fleet/input/resume_report.h"

#include <gtest/gtest.h>

#include "fleet/input/json_line.h"

namespace ravlon::fleet {
namespace {

// Puts both texts in unescaped, so a test can hand JSON escapes through to the reader. The line
// has no "attempt", which makes it attempt 1, and it ends in CR LF, which the cut-line test relies
// on when it counts characters from the end.
std::string line(const std::string& terminal, const std::string& outcome) {
  return "{\"terminal\":\"" + terminal + "\",\"outcome\":\"" + outcome +
         "\",\"tries\":1,\"start\":null,\"duration\":1.5,\"exit\":0,\"signal\":null,"
         "\"row_active\":false,\"reason\":\"\"}\r\n";
}

TEST(ResumeReport, LaterLinesWinAndOnlyLoadedIsLeftOut) {
  ResumeOutcomes reports;
  std::string note;
  EXPECT_TRUE(reports
                  .read(line("t1", "loaded") + line("t2", "failed") + line("t5", "left running") +
                            line("t6", "not started"),
                        note)
                  .ok());
  // The second report turns both outcomes round: t1 was loaded and is now failed, t2 the reverse.
  // So t1 is to be loaded again and t2 is left out, while t3, which no report names, stays in.
  EXPECT_TRUE(reports.read(line("t1", "failed") + line("t2", "loaded"), note).ok());
  EXPECT_EQ(note, "");
  const std::vector<std::string> names = {"t1", "t2", "t3", "t5", "t6"};
  EXPECT_EQ(namesToResume(names, reports), (std::vector<std::string>{"t1", "t3", "t5", "t6"}));
}

TEST(ResumeReport, LastLineWithoutItsEndIsPassedOver) {
  ResumeOutcomes reports;
  std::string note;
  std::string cut = line("t2", "loaded");
  // Takes off CR and LF but leaves the JSON object whole: the missing line end alone makes the
  // line count as cut short.
  cut.resize(cut.size() - 2);
  // LF alone ends a line too.
  std::string first = line("t1", "loaded");
  // The CR stands last but one, so erasing one character there leaves a line that ends in LF.
  first.erase(first.size() - 2, 1);
  EXPECT_TRUE(reports.read(first + cut, note).ok());
  EXPECT_EQ(note, "line 2 is cut short (no line end): passed over");
  EXPECT_TRUE(reports.loaded("t1"));
  EXPECT_FALSE(reports.loaded("t2"));
}

TEST(ResumeReport, MalformedLineRefusesTheWholeReport) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"\r\n", "line 2: no JSON object"},
      {"{\"terminal\":\"t2\"}\r\n", "line 2: no text \"outcome\""},
      {"{\"terminal\":\"\",\"outcome\":\"loaded\"}\r\n", "line 2: an empty terminal name"},
      {"{\"terminal\":7,\"outcome\":\"loaded\"}\r\n", "line 2: no text \"terminal\""},
      {"{\"terminal\":\"t2\",\"outcome\":\"done\"}\r\n", "line 2: an unknown outcome \"done\""},
      {"{\"terminal\":\"t2\",\"outcome\":\"loaded\"} x\r\n", "line 2: text after the object"},
      {"{\"terminal\":\"t2\",\"terminal\":\"t3\",\"outcome\":\"loaded\"}\r\n",
       "line 2: \"terminal\" given twice"},
      {"{\"terminal\":\"t\\q\",\"outcome\":\"loaded\"}\r\n", "line 2: a bad escape in a string"},
      {"{\"terminal\":\"t\xFF\",\"outcome\":\"loaded\"}\r\n", "line 2: a string that is not UTF-8"},
      {"{\"terminal\":\"t\\ud800\",\"outcome\":\"loaded\"}\r\n",
       "line 2: a lone surrogate in a \\u escape"},
      {"{\"terminal\":\"t2\",\"outcome\":\"loaded\",\"x\":[1]}\r\n",
       "line 2: a bad value of \"x\""},
      {"{\"terminal\":\"t2\",\"outcome\":\"loaded\",\"x\":01}\r\n",
       "line 2: a ',' or '}' expected"},
  };
  for (const auto& c : cases) {
    ResumeOutcomes reports;
    std::string note;
    EXPECT_EQ(reports.read(line("t1", "loaded") + c.text + line("t3", "loaded"), note).reason(),
              c.error)
        << c.text;
    // Nothing of a refused report counts, not even its good lines.
    EXPECT_FALSE(reports.loaded("t1")) << c.text;
  }
}

// ResumeOutcomes keeps names as UTF-8 and converts the name asked for before looking it up, so a
// terminal is found whether the fleet holds its name in Latin-1 or in UTF-8.
TEST(ResumeReport, NamesMatchAsTheReportWritesThem) {
  ResumeOutcomes reports;
  std::string note;
  // The report holds names as UTF-8, a Latin-1 name converted; escapes of
  // JSON, surrogate pairs included, are read.
  EXPECT_TRUE(reports
                  .read(line("pforte-s\xC3\xBC"
                             "d",
                             "loaded") +
                            line("t\\u00e4\\\"x", "loaded") + line("\\ud83d\\ude00", "loaded"),
                        note)
                  .ok());
  // The byte FC is no valid UTF-8 here, so it is taken as Latin-1 and becomes C3 BC, as in the
  // report. The literal is split because the d would otherwise count as a further hex digit of the
  // escape.
  EXPECT_TRUE(
      reports.loaded("pforte-s\xFC"
                     "d"));
  EXPECT_TRUE(
      reports.loaded("pforte-s\xC3\xBC"
                     "d"));
  EXPECT_TRUE(reports.loaded("t\xE4\"x"));
  // The surrogates D83D and DE00 join to the code point 1F600, which is these four bytes in UTF-8.
  EXPECT_TRUE(reports.loaded("\xF0\x9F\x98\x80"));
  EXPECT_FALSE(reports.loaded("pforte-sud"));
}

// Each line carries the terminal's tries in all attempts and the attempt
// that wrote it; a report of older fleets has neither.
TEST(ResumeReport, TriesAndAttemptsOfTheNight) {
  ResumeOutcomes reports;
  std::string note;
  ASSERT_TRUE(reports
                  .read("{\"terminal\":\"t1\",\"outcome\":\"failed\",\"tries\":2,\"attempt\":3}\r\n"
                        "{\"terminal\":\"t1\",\"outcome\":\"failed\",\"tries\":4,\"attempt\":2}\r\n"
                        "{\"terminal\":\"t2\",\"outcome\":\"loaded\"}\r\n",
                        note)
                  .ok());
  ASSERT_NE(reports.last("t1"), nullptr);
  EXPECT_EQ(reports.last("t1")->tries, 4);
  EXPECT_EQ(reports.last("t1")->attempt, 2);
  // The later line replaced the record of attempt 3 with one of attempt 2, but the highest attempt
  // is kept apart from the records and does not fall.
  EXPECT_EQ(reports.highestAttempt(), 3);
  EXPECT_EQ(reports.last("t2")->tries, 0);
  EXPECT_EQ(reports.last("t2")->attempt, 1);
  EXPECT_EQ(reports.last("t3"), nullptr);
  // A missing count takes its default, but one that is present must be plain digits: a sign, a
  // fraction, a string and null are refused. An attempt of 0 is below its lowest value 1, and
  // 10000000 has eight digits where at most seven are read.
  for (const char* bad : {"\"tries\":-1", "\"tries\":1.5", "\"tries\":\"2\"", "\"attempt\":0",
                          "\"attempt\":10000000", "\"attempt\":null"}) {
    ResumeOutcomes refused;
    const Status read = refused.read(
        "{\"terminal\":\"t1\",\"outcome\":\"failed\"," + std::string(bad) + "}\r\n", note);
    EXPECT_FALSE(read.ok()) << bad;
    EXPECT_NE(read.reason().find("is no whole number from"), std::string::npos) << read.reason();
    // The highest attempt is raised only after every line is taken, so a refused report leaves it
    // at 0.
    EXPECT_EQ(refused.highestAttempt(), 0) << bad;
  }
}

TEST(JsonLine, ValuesOfEveryKind) {
  std::unordered_map<std::string, JsonValue> members;
  ASSERT_TRUE(
      readFlatObject(
          " { \"a\" : -1.5e+3 , \"b\":true,\"c\":false,\"d\":null,\"e\":\"\\n\",\"f\":2E-1} ",
          members)
          .ok());
  EXPECT_EQ(members.at("a").kind, JsonValue::Kind::kNumber);
  // A number keeps its text exactly as written, exponent and sign included; turning it into a
  // value is left to the reader of the member.
  EXPECT_EQ(members.at("a").text, "-1.5e+3");
  EXPECT_EQ(members.at("b").kind, JsonValue::Kind::kTrue);
  EXPECT_EQ(members.at("c").kind, JsonValue::Kind::kFalse);
  EXPECT_EQ(members.at("d").kind, JsonValue::Kind::kNull);
  EXPECT_EQ(members.at("e").text, "\n");
  EXPECT_EQ(members.at("f").text, "2E-1");
  EXPECT_TRUE(readFlatObject("{}", members).ok());
  EXPECT_EQ(readFlatObject("{\"a\":\"x", members).reason(), "a string without its end");
  EXPECT_EQ(readFlatObject("{\"a\":\"x\ty\"}", members).reason(),
            "a control character in a string");
}

}  // namespace
}  // namespace ravlon::fleet
