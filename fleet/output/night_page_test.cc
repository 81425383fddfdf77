/*
 * Checks the HTML that nightPage builds by reading small JSON-lines reports into a NightReports
 * and searching the returned text. Most tests share a fixture holding two runs of one night. They
 * cut the page down to one section by its id and look there for exact cells or, by regular
 * expression, for rows, bars and tags. The expected counts, order and times all follow from the
 * lines the fixture reads, so a line added or moved there changes the numbers in several tests.
 * The last three tests build their own reports for a very short load, an overlong text and an
 * empty report.
 */
#include "fleet/output/night_page.h"

#include <gtest/gtest.h>

#include <regex>

namespace ravlon::fleet {
namespace {

// Both forms must stay in step: the second is the first with its angle brackets as entities. The
// fixture spells the raw name out again instead of using this constant.
constexpr const char* kHostile = "<img src=x onerror=alert(1)>";
constexpr const char* kHostileShown = "&lt;img src=x onerror=alert(1)&gt;";
// 2027-01-04 01:00:00 at UTC+01:00.
constexpr int64_t kNight = 1799020800000;

// Builds one report line ending in CRLF. The arguments go in as they are, so quotes within them
// must already be escaped for JSON, and `more` must begin with a comma because it follows the last
// member. `minute` is a minute of the hour after 01:00, from 0 to 59.
std::string line(const std::string& terminal, const std::string& outcome, int minute,
                 const std::string& more = "") {
  char start[64];
  std::snprintf(start, sizeof start, "2027-01-04T01:%02d:00.000+01:00", minute);
  return "{\"terminal\":\"" + terminal + "\",\"outcome\":\"" + outcome +
         "\",\"tries\":1,\"start\":\"" + start +
         "\",\"duration\":2.5,\"exit\":0,\"signal\":null,\"result\":\"200 gespeichert\"" + more +
         "}\r\n";
}

// A night of two runs: the second resumes the first, as its second attempt
// and as share 1 of 2.
class NightPageTest : public ::testing::Test {
 protected:
  NightPageTest() {
    reports_.read("first.json",
                  line("good", "loaded", 0) +
                      line("bad", "failed", 1,
                           ",\"reason\":\"exit 0, result line \\\"Socket-Error: 10061\\\", row "
                           "status 10061 (connection refused)\"") +
                      line("late", "failed", 2, ",\"reason\":\"row status 530\"") +
                      line("<img src=x onerror=alert(1)>", "failed", 3,
                           ",\"reason\":\"result line \\\"<script>alert(2)</script>\\\"\","
                           "\"output\":\"</pre><b onclick='x'>\"") +
                      "{\"terminal\":\"skipped\",\"outcome\":\"not started\",\"tries\":0,"
                      "\"start\":null,\"duration\":null}\r\n" +
                      "{\"oops\r\n");
    // Read second, and with later starts, so these lines decide the final outcome of "late" and
    // "bad". "odd" appears only here, with an outcome outside the known ones.
    reports_.read("second.json",
                  line("late", "loaded", 20, ",\"attempt\":2,\"shard\":\"1/2\"") +
                      line("bad", "failed", 21,
                           ",\"attempt\":2,\"shard\":\"1/2\",\"reason\":\"row status 10061 "
                           "(connection refused)\",\"output\":\"Socket-Error: 10061\\r\\n\"") +
                      line("odd", "finished", 22, ",\"attempt\":2,\"shard\":\"1/2\""));
  }

  // The page is made at 02:00 of the night, after the last load has ended. Without an argument
  // there is no metrics file.
  std::string page(const LastSuccesses* successes = nullptr) {
    return nightPage(reports_, successes, kNight + 3600000);
  }

  NightReports reports_;
};

// Returns the part of `page` from the element whose id is `id` to its end.
std::string section(const std::string& page, const std::string& id) {
  // A missing section gives an empty string, so a test that expects some text fails, while one
  // that expects a text to be absent would pass on it. If the closing tag is missing, the length
  // becomes huge and substr stops at the end of the page.
  const std::size_t at = page.find("<section id=\"" + id + "\">");
  if (at == std::string::npos) return {};
  return page.substr(at, page.find("</section>", at) - at);
}

TEST_F(NightPageTest, ForbidsEverythingFromOutsideAndRunsNoScript) {
  // Searching backwards from position 0 can only match at the very start, so this is a test for a
  // prefix. The policy has to come this early because a policy in a meta element does not govern
  // what stands before it.
  const std::string text = page();
  EXPECT_EQ(text.rfind("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                       "'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action "
                       "'none'\">\n",
                       0),
            0u);
  // Every tag of the page is one of its own: no script, no event handler,
  // no link to anywhere.
  const std::regex tag("<[^>]*>");
  // The element names are matched only at the start of a tag, so the policy's own words base-uri
  // and form-action do not count. Its default-src does not match either, as no equals sign follows
  // it. Escaped report texts hold no angle bracket and so never form a tag here.
  const std::regex forbidden(
      "^<\\s*/?\\s*(script|iframe|object|embed|link|img|base|form)\\b|"
      "\\son[a-z]+\\s*=|javascript:|\\b(href|src|xlink:href)\\s*=",
      std::regex::icase);
  std::size_t tags = 0;
  for (auto i = std::sregex_iterator(text.begin(), text.end(), tag); i != std::sregex_iterator();
       ++i, ++tags) {
    EXPECT_FALSE(std::regex_search(i->str(), forbidden)) << i->str();
  }
  // Guards the loop above against passing because the expression matched few tags or none.
  EXPECT_GT(tags, 50u);
}

TEST_F(NightPageTest, OutsideTextsStandEscapedEverywhere) {
  const std::string text = page();
  EXPECT_EQ(text.find(kHostile), std::string::npos);
  EXPECT_EQ(text.find("<script>"), std::string::npos);
  EXPECT_EQ(text.find("</pre><b"), std::string::npos);
  // The name in the table, the timeline's tooltip and the notes-free cells.
  std::size_t shown = 0;
  for (std::size_t at = text.find(kHostileShown); at != std::string::npos;
       at = text.find(kHostileShown, at + 1)) {
    ++shown;
  }
  // The terminal is in one run only and did not load, so its name is in neither the attempts nor
  // the loaded table. Showing names in a further place of the page changes this number.
  EXPECT_EQ(shown, 2u);
  // The JSON escapes are resolved first and the HTML ones applied after: the reason's backslash
  // and quote become a plain quote, then &quot;.
  EXPECT_NE(text.find("result line &quot;&lt;script&gt;alert(2)&lt;/script&gt;&quot;"),
            std::string::npos);
  EXPECT_NE(text.find("&lt;/pre&gt;&lt;b onclick=&#39;x&#39;&gt;"), std::string::npos);
  // The cut line's note, and the outcome the fleet never writes.
  EXPECT_NE(
      section(text, "notes").find("first.json, line 6: a string without its end; passed over"),
      std::string::npos);
  EXPECT_NE(section(text, "notes").find("an unknown outcome &quot;finished&quot;"),
            std::string::npos);
}

// Six terminals come from nine lines: "bad" and "late" stand in both reports, and the cut line
// names none. "late" failed at 01:02 but loaded at 01:20, so it counts as loaded beside "good";
// "bad" failed twice and counts once.
TEST_F(NightPageTest, CountsEachTerminalByItsLastLine) {
  const std::string counts = section(page(), "counts");
  for (const char* count :
       {"<td id=\"count-terminals\">6</td>", "<td id=\"count-loaded\" class=\"good\">2</td>",
        "<td id=\"count-failed\" class=\"bad\">2</td>", "<td id=\"count-not-started\">1</td>",
        "<td id=\"count-left-running\">0</td>", "<td id=\"count-unknown\" class=\"bad\">1</td>"}) {
    EXPECT_NE(counts.find(count), std::string::npos) << count;
  }
  // Two failed, one not started and one of unknown outcome make the four.
  EXPECT_NE(counts.find("4 of 6 terminals not loaded"), std::string::npos);
  // The end is that of the last load, not its start: 01:22:00 plus 2.5 seconds, shown without the
  // fraction.
  EXPECT_NE(counts.find("loads from 2027-01-04 01:00:00 to 2027-01-04 01:22:02"),
            std::string::npos);
}

// For "bad" the cause and output come from its last line, while the time goes back to its first
// failure at 01:01. The output's CRLF is expected as a bare line feed within the pre element.
TEST_F(NightPageTest, FailuresComeFirstWithCauseAndSinceWhen) {
  const std::string text = page();
  EXPECT_LT(text.find("<section id=\"not-loaded\">"), text.find("<section id=\"loaded\">"));
  EXPECT_LT(text.find("<section id=\"not-loaded\">"), text.find("<section id=\"timeline\">"));
  const std::string failed = section(text, "not-loaded");
  std::vector<std::string> order;
  const std::regex row("<tr class=\"not-loaded\"><td class=\"name\">([^<]*)</td><td[^>]*>([^<]*)<");
  for (auto i = std::sregex_iterator(failed.begin(), failed.end(), row);
       i != std::sregex_iterator(); ++i) {
    order.push_back((*i)[1].str() + ": " + (*i)[2].str());
  }
  // The outcome comes before the order of reading: "odd" stands ahead of "skipped", though it was
  // read later. Among the failed the order is not that of the names' bytes, where "<" would
  // precede "b".
  EXPECT_EQ(order, (std::vector<std::string>{"bad: failed", std::string(kHostileShown) + ": failed",
                                             "odd: unknown outcome", "skipped: not started"}));
  // "bad" fails since its first try of the night, in the first report.
  EXPECT_NE(
      failed.find("(connection refused)<details><summary>output of ravlon-load</summary>"
                  "<pre>Socket-Error: 10061\n</pre></details></td><td>2027-01-04 01:01:00</td>"),
      std::string::npos);
  EXPECT_NE(failed.find("not started: the fleet stopped before this load"), std::string::npos);
  EXPECT_NE(failed.find("the outcome &quot;finished&quot;, which the fleet never writes"),
            std::string::npos);
  // Without metrics the column is left out altogether, rather than filled with unknowns.
  EXPECT_EQ(failed.find("last loaded"), std::string::npos);
}

// Three cases: a time one day (86400000 ms) before the night, shown at UTC+01:00 like the starts
// in the reports; a zero, shown as "never"; and terminals missing from the map, here the hostile
// name and "skipped".
TEST_F(NightPageTest, MetricsGiveTheLastSuccess) {
  const LastSuccesses successes = {{"bad", kNight - 86400000}, {"odd", 0}};
  const std::string failed = section(page(&successes), "not-loaded");
  EXPECT_NE(failed.find("<th>last loaded</th>"), std::string::npos);
  EXPECT_NE(failed.find("<td>2027-01-03 01:00:00</td>"), std::string::npos);
  EXPECT_NE(failed.find("<td>never</td>"), std::string::npos);
  EXPECT_NE(failed.find("<td>not in the metrics</td>"), std::string::npos);
}

// Each report is counted by its own lines, so "late" is not loaded in the first and loaded in the
// second. The first has six lines, one passed over, which leaves five: one loaded and four not.
TEST_F(NightPageTest, ReportsSharesAttemptsAndResumes) {
  const std::string text = page();
  const std::string reports = section(text, "reports");
  EXPECT_NE(reports.find("<td class=\"name\">first.json</td><td>&mdash;</td><td>&mdash;</td>"
                         "<td>6 <span class=\"bad\">(1 passed over)</span></td><td>5</td>"
                         "<td>1</td><td>4</td>"),
            std::string::npos);
  EXPECT_NE(reports.find("<td class=\"name\">second.json</td><td>1/2</td><td>2</td><td>3</td>"
                         "<td>3</td><td>1</td><td>2</td>"),
            std::string::npos);
  const std::string attempts = section(text, "attempts");
  // The two are "bad" and "late", each with a single try in both runs; only "late" loaded in the
  // later one.
  EXPECT_NE(attempts.find("2 terminals were tried in more than one run or more than once in a "
                          "run; 1 loaded in a later run"),
            std::string::npos);
  EXPECT_NE(attempts.find("<td class=\"name\">late</td><td>first.json: <b>failed</b>, 1 try, "
                          "2027-01-04 01:02:00 &rarr; second.json, attempt 2, share 1/2: "
                          "<b>loaded</b>, 1 try, 2027-01-04 01:20:00</td>"),
            std::string::npos);
}

TEST_F(NightPageTest, TimelineDrawsEveryLoadWithAStart) {
  const std::string timeline = section(page(), "timeline");
  // Matches only bars of height 9 that carry a tooltip, and captures their colour.
  const std::regex bar(
      "<rect x=\"[0-9.]+\" y=\"[0-9]+\" width=\"[0-9.]+\" height=\"9\" "
      "fill=\"(#[0-9a-f]{6})\"><title>");
  std::vector<std::string> colours;
  for (auto i = std::sregex_iterator(timeline.begin(), timeline.end(), bar);
       i != std::sregex_iterator(); ++i) {
    colours.push_back((*i)[1]);
  }
  // Seven lines with a start and a duration: two loaded, four failed, one odd.
  EXPECT_EQ(colours.size(), 7u);
  // The loaded bars are "good" and the second run of "late". The failed ones are both runs of
  // "bad", the first of "late" and the hostile name. Every attempt keeps its own bar and colour,
  // whatever the terminal's final outcome.
  EXPECT_EQ(std::count(colours.begin(), colours.end(), "#2e7d32"), 2);
  EXPECT_EQ(std::count(colours.begin(), colours.end(), "#c62828"), 4);
  // No load starts at 01:10, so this label can only come from the time axis.
  EXPECT_NE(timeline.find(">01:10:00</text>"), std::string::npos);
}

// Over a load of 1.5 seconds the labels gain milliseconds; 0.2 and 1.4 are the first and seventh
// multiples of 200 ms. The line also omits tries, exit and result, and ends in a bare line feed.
TEST(NightPage, ShortNightsHaveTicksOfPartsOfASecond) {
  NightReports reports;
  reports.read("r",
               "{\"terminal\":\"t\",\"outcome\":\"loaded\",\"start\":"
               "\"2027-01-04T01:00:00.000+01:00\",\"duration\":1.5}\n");
  const std::string timeline = section(nightPage(reports, nullptr, kNight), "timeline");
  EXPECT_NE(timeline.find(">01:00:00.200</text>"), std::string::npos);
  EXPECT_NE(timeline.find(">01:00:01.400</text>"), std::string::npos);
}

TEST(NightPage, LongTextsAreCutAndSaySo) {
  NightReports reports;
  reports.read("r", "{\"terminal\":\"t\",\"outcome\":\"failed\",\"reason\":\"" +
                        std::string(10000, 'r') + "\"}\n");
  const std::string text = nightPage(reports, nullptr, kNight);
  // Of 10000 bytes 2000 are kept, and the rest is told after an ellipsis, written here as its
  // three UTF-8 bytes.
  EXPECT_NE(text.find(std::string(2000, 'r') + "\xE2\x80\xA6 (8000 bytes more)"),
            std::string::npos);
  // A longer run of the letter anywhere would mean that the text also stands uncut elsewhere in
  // the page.
  EXPECT_EQ(text.find(std::string(2001, 'r')), std::string::npos);
}

TEST(NightPage, EmptyReportsMakeAPageThatSaysSo) {
  NightReports reports;
  reports.read("empty.json", "");
  const std::string text = nightPage(reports, nullptr, kNight);
  EXPECT_NE(text.find("<td id=\"count-terminals\">0</td>"), std::string::npos);
  EXPECT_NE(text.find("The reports hold no load with a start and a duration."), std::string::npos);
  // With no terminals, a statement about every terminal would be true but misleading, so none may
  // appear.
  EXPECT_EQ(text.find("Every terminal"), std::string::npos);
}

}  // namespace
}  // namespace ravlon::fleet
