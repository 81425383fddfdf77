/*
 * Turns the reports of a night, and the last successes where they are given, into one
 * self-contained HTML page. A single writer object counts the terminals and finds the time range
 * first, then appends section after section to one string that it hands over at the end. A
 * terminal is judged by its last line in the reports, while the time range, the histories and the
 * timeline use its other lines too. Text taken from the reports is escaped and cut to a length on
 * its way in, and times are written at one UTC offset chosen for the whole page.
 */
#include "fleet/output/night_page.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>
#include <vector>

#include "fleet/output/console.h"
#include "fleet/output/html_text.h"
#include "fleet/schedule/load_outcome.h"
#include "fleet/words/text.h"

namespace ravlon::fleet {
namespace {

// The most rows of a table and loads of the timeline shown; the rest are
// counted, so that a page of any report stays a page a browser opens.
constexpr std::size_t kRowsShown = 5000;
// The runs of one terminal spelled out in its history; beyond them only the number left and the
// last run are given.
constexpr std::size_t kHistoryShown = 20;
constexpr std::size_t kLoadsDrawn = 5000;
// A text of a report shown up to this many bytes, a load's output up to
// twice as many.
constexpr std::size_t kTextShown = 2000;

// The timeline's geometry, in SVG user units.
constexpr int kPlotLeft = 30;  // room for half a time label
// The time span drawn is stretched or squeezed to this width, whatever its length.
constexpr int kPlotWidth = 960;
constexpr int kLaneHeight = 9;
constexpr int kLaneGap = 2;
constexpr int kAxisHeight = 22;
// With 48 lanes of 9 + 2 units the plot is at most 528 units high, 550 with the axis.
constexpr std::size_t kLanes = 48;

// The page's policy admits inline styles and nothing loaded from elsewhere, so the whole style
// sheet has to stand here. Its class names are those the sections below write into their tags.
constexpr const char* kStyle =
    "body{font-family:sans-serif;margin:1.5em;color:#1a1a1a;background:#fff}"
    "h1{font-size:1.5em;margin-bottom:.2em}h2{font-size:1.2em;margin-top:1.6em}"
    "p.made{color:#555;margin-top:0}"
    "table{border-collapse:collapse;margin:.4em 0}"
    "th,td{border:1px solid #ccc;padding:.25em .5em;text-align:left;vertical-align:top}"
    "th{background:#f0f0f0}"
    "table.counts td{font-size:1.4em;text-align:center;min-width:4.5em}"
    "td.bad,span.bad{color:#b71c1c;font-weight:bold}td.good{color:#1b5e20;font-weight:bold}"
    ".name{font-family:monospace;white-space:pre-wrap;word-break:break-all}"
    "td.cause{max-width:48em}"
    "pre{white-space:pre-wrap;word-break:break-all;background:#f6f6f6;padding:.4em;margin:.3em 0}"
    "ul.notes li{color:#6d4c00}"
    "svg text{font-family:sans-serif;font-size:10px;fill:#333}";

// Counts terminals by outcome, with the enumerator's number as the index. The array has room for
// the values 0 to 4, so an outcome added to LineOutcome needs a larger array.
struct Counts {
  std::size_t terminals = 0;
  std::size_t byOutcome[5] = {};
  std::size_t& operator[](LineOutcome o) { return byOutcome[static_cast<int>(o)]; }
  std::size_t operator[](LineOutcome o) const { return byOutcome[static_cast<int>(o)]; }
};

// The switch has no default, so a compiler can warn when an outcome is added without words for it.
const char* outcomeWords(LineOutcome outcome) {
  switch (outcome) {
    case LineOutcome::kLoaded:
      return "loaded";
    case LineOutcome::kFailed:
      return "failed";
    case LineOutcome::kNotStarted:
      return "not started";
    case LineOutcome::kLeftRunning:
      return "left running";
    case LineOutcome::kUnknown:
      break;
  }
  return "unknown outcome";
}

// The order in which terminals not loaded are listed: failures first.
int attentionRank(LineOutcome outcome) {
  switch (outcome) {
    case LineOutcome::kFailed:
      return 0;
    case LineOutcome::kUnknown:
      return 1;
    case LineOutcome::kLeftRunning:
      return 2;
    case LineOutcome::kNotStarted:
      return 3;
    case LineOutcome::kLoaded:
      break;
  }
  return 4;
}

// The timeline's legend repeats these colours by hand; a change here has to be made there as well.
// Outcomes without a colour of their own share the grey that the legend calls "other".
const char* outcomeColour(LineOutcome outcome) {
  switch (outcome) {
    case LineOutcome::kLoaded:
      return "#2e7d32";
    case LineOutcome::kFailed:
      return "#c62828";
    case LineOutcome::kLeftRunning:
      return "#ef6c00";
    default:
      return "#757575";
  }
}

// Returns the escaped text, cut after `limit` bytes (at a character's
// start) with the number of bytes left out said.
std::string shown(std::string_view utf8, std::size_t limit = kTextShown, bool pre = false) {
  // Anything longer than the limit has a byte at index `limit`, so the look at utf8[cut] below
  // stays inside the text.
  if (utf8.size() <= limit) return htmlText(utf8, pre);
  // A byte of the form 10xxxxxx continues a character, so the cut moves back to where that
  // character starts. With a limit of 2000 and a two-byte character at 1999 and 2000, the cut
  // falls at 1999 and the whole character is left out.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
  // The text is cut before it is escaped, so no entity is split, and the number of bytes left out
  // is that of the original text.
  return htmlText(utf8.substr(0, cut), pre) + "\xE2\x80\xA6 (" + std::to_string(utf8.size() - cut) +
         " bytes more)";
}

std::string number(std::size_t n) {
  return std::to_string(n);
}

// Writes times at one UTC offset: the one the reports give, so that the
// page shows the times the fleet's machine showed.
class Clock {
 public:
  explicit Clock(int offsetMinutes) : offset_(offsetMinutes) {}

  // Returns "2026-12-18 10:21:21".
  std::string at(int64_t millis) const {
    // The offset is added to the seconds and the sum is then broken down as if it were UTC, so
    // this machine's time zone plays no part. 1797585681000 at an offset of 60 becomes 1797589281
    // seconds, which reads 10:21:21 where UTC has 09:21:21.
    const time_t seconds = static_cast<time_t>(floorDiv(millis, 1000) + offset_ * 60);
    tm t{};
    if (::gmtime_r(&seconds, &t) == nullptr) return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
  }
  // Returns "10:21:21".
  std::string timeOfDay(int64_t millis) const { return at(millis).substr(11); }
  // Returns "UTC+01:00".
  std::string zone() const {
    // The sign is written by hand from the offset, so hours and minutes are taken from its
    // absolute value: -90 gives "UTC-01:30", where dividing -90 itself would bring a minus into
    // both parts.
    const int a = offset_ < 0 ? -offset_ : offset_;
    char text[32];
    std::snprintf(text, sizeof text, "UTC%c%02d:%02d", offset_ < 0 ? '-' : '+', a / 60, a % 60);
    return text;
  }

 private:
  // Rounds down where C++ division rounds towards zero, so a time before the epoch falls into the
  // right second: -1500 ms is second -2, not -1.
  static int64_t floorDiv(int64_t a, int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
  }
  int offset_;
};

// Returns the UTC offset of this machine's local time at `millis`.
int localOffsetMinutes(int64_t millis) {
  // tm_gmtoff counts seconds east of UTC, with summer time included when it applies at that
  // moment. If the time cannot be broken down, the offset is 0, that is UTC.
  const time_t seconds = static_cast<time_t>(millis / 1000);
  tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return 0;
  return static_cast<int>(local.tm_gmtoff / 60);
}

// Writes one page and is then used up: page() adds to the counts and moves the text out, so a
// second call would start from wrong numbers. It keeps a reference to the reports and a pointer to
// the successes, and both have to outlive it.
class PageWriter {
 public:
  PageWriter(const NightReports& reports, const LastSuccesses* successes, int64_t madeMillis)
      : reports_(reports),
        successes_(successes),
        made_(madeMillis),
        clock_(offsetOf(reports, madeMillis)) {}

  std::string page() {
    // This has to come first: the title needs the first start, and the sections below need the
    // counts.
    countTerminals();
    std::string title = "Loads of the night";
    if (first_) title += " of " + clock_.at(*first_).substr(0, 10);
    // The policy forbids scripts, images and anything fetched, so the page has to get by with
    // plain HTML, the inline style and inline SVG.
    out_ =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'\">\n"
        "<meta name=\"referrer\" content=\"no-referrer\">\n"
        "<meta name=\"viewport\" content=\"width=device-width\">\n<title>ravlon-fleet: " +
        title + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n<h1>" + title +
        "</h1>\n";
    out_ += "<p class=\"made\">Made " + clock_.at(made_) + " from " +
            number(reports_.reports().size()) +
            (reports_.reports().size() == 1 ? " report" : " reports") +
            (successes_ != nullptr ? " and the metrics file" : "") + "; times in " + clock_.zone() +
            ".</p>\n";
    writeNotes();
    writeCounts();
    writeNotLoaded();
    writeReports();
    writeHistories();
    writeTimeline();
    writeLoaded();
    out_ += "</body>\n</html>\n";
    // A member is not moved by a plain return, so std::move is what saves a copy of the whole
    // page.
    return std::move(out_);
  }

 private:
  // The first line that gives an offset decides for the whole page, even if later lines give
  // another one. Only when none does is this machine's offset at the time of making used.
  static int offsetOf(const NightReports& reports, int64_t madeMillis) {
    for (const NightLine& line : reports.lines()) {
      if (line.startOffsetMinutes) return *line.startOffsetMinutes;
    }
    return localOffsetMinutes(madeMillis);
  }

  void countTerminals() {
    for (const NightTerminal& terminal : reports_.terminals()) {
      // A terminal counts once, by its last line: one that failed and was loaded by a later run
      // adds to loaded only.
      ++counts_.terminals;
      ++counts_[reports_.lastLine(terminal).outcome];
    }
    // The time range covers all lines, not just the last ones, so an early failed try still moves
    // the first start. A line without a start is skipped, and one without a duration ends where it
    // starts. Both bounds are set together, so whoever finds first_ set may use last_ as well.
    for (const NightLine& line : reports_.lines()) {
      if (!line.startMillis) continue;
      first_ = std::min(first_.value_or(*line.startMillis), *line.startMillis);
      const int64_t end = *line.startMillis + line.durationMillis.value_or(0);
      last_ = std::max(last_.value_or(end), end);
    }
  }

  const std::string& label(const NightLine& line) const {
    return reports_.reports()[line.report].label;
  }

  // Without notes the section is left out altogether, unlike the other sections, which say that
  // they are empty.
  void writeNotes() {
    if (reports_.notes().empty()) return;
    out_ +=
        "<section id=\"notes\">\n<h2>Lines of the reports passed over or taken in part</h2>\n"
        "<ul class=\"notes\">\n";
    for (const std::string& note : reports_.notes()) out_ += "<li>" + shown(note) + "</li>\n";
    if (reports_.notesLeftOut() > 0) {
      out_ += "<li>and " + number(reports_.notesLeftOut()) + " further notes</li>\n";
    }
    out_ += "</ul>\n</section>\n";
  }

  void writeCounts() {
    struct Column {
      const char* id;
      const char* head;
      std::size_t count;
      const char* cls;
    };
    // Everything that is not loaded counts here, unknown outcomes included, which have a column
    // only when there are any.
    const std::size_t notLoaded = counts_.terminals - counts_[LineOutcome::kLoaded];
    std::vector<Column> columns = {
        {"count-terminals", "terminals", counts_.terminals, ""},
        {"count-loaded", "loaded", counts_[LineOutcome::kLoaded], "good"},
        {"count-failed", "failed", counts_[LineOutcome::kFailed], "bad"},
        {"count-not-started", "not started", counts_[LineOutcome::kNotStarted], ""},
        {"count-left-running", "left running", counts_[LineOutcome::kLeftRunning], ""},
    };
    if (counts_[LineOutcome::kUnknown] > 0) {
      columns.push_back(
          {"count-unknown", "unknown outcome", counts_[LineOutcome::kUnknown], "bad"});
    }
    out_ += "<section id=\"counts\">\n<table class=\"counts\">\n<tr>";
    for (const Column& c : columns) out_ += std::string("<th>") + c.head + "</th>";
    out_ += "</tr>\n<tr>";
    for (const Column& c : columns) {
      // A count of 0 stays unmarked, so a night without failures shows no red.
      const bool marked = *c.cls != '\0' && c.count > 0;
      out_ += std::string("<td id=\"") + c.id + "\"" +
              (marked ? std::string(" class=\"") + c.cls + "\"" : "") + ">" + number(c.count) +
              "</td>";
    }
    out_ += "</tr>\n</table>\n<p>";
    // Reports without a terminal have nothing unloaded either; the second condition keeps the page
    // from saying that every terminal loaded.
    out_ += notLoaded == 0 && counts_.terminals > 0
                ? "Every terminal of the reports loaded"
                : number(notLoaded) + " of " + terminalCount(counts_.terminals) + " not loaded";
    out_ += " (each terminal by its last line in the reports)";
    if (first_) {
      out_ += "; loads from " + clock_.at(*first_) + " to " + clock_.at(*last_);
    }
    out_ += ".</p>\n</section>\n";
  }

  // Returns the start of the earliest try in the terminal's last run of
  // lines that did not load it: since when it fails within the reports.
  std::optional<int64_t> failingSince(const NightTerminal& terminal) const {
    // Walks back from the newest line until one that loaded. With lines loaded, failed at 01:00
    // and failed at 02:00 the answer is 01:00. The minimum is taken because the lines follow the
    // order of the reports, which need not be that of their times. No start among them gives no
    // value.
    std::optional<int64_t> since;
    for (auto i = terminal.lines.rbegin(); i != terminal.lines.rend(); ++i) {
      const NightLine& line = reports_.lines()[*i];
      if (line.outcome == LineOutcome::kLoaded) break;
      if (line.startMillis) since = std::min(since.value_or(*line.startMillis), *line.startMillis);
    }
    return since;
  }

  // Returns the terminal's last success as the metrics give it.
  std::string lastSuccessText(const std::string& name) const {
    // Called only when there are successes to look in; the caller has checked the pointer.
    const auto found = successes_->find(name);
    if (found == successes_->end()) return "not in the metrics";
    // A success time of 0 is how the metrics record a terminal that never loaded, so it must not
    // be shown as a date in 1970.
    if (found->second == 0) return "never";
    return clock_.at(found->second);
  }

  // Returns HTML for the cause cell. The words for the outcome, the report's reason and a row
  // found active are joined by "; " as far as they are there; the row status is used only when
  // none of them is, and a fixed phrase stands in when that is missing too.
  std::string causeText(const NightLine& line) const {
    std::string cause;
    switch (line.outcome) {
      case LineOutcome::kNotStarted:
        cause =
            "not started: the fleet stopped before this load (a stop signal, a failed "
            "canary or a spent failure budget)";
        break;
      case LineOutcome::kUnknown:
        cause = "the report gives the outcome \"" + line.outcomeText +
                "\", which the fleet never writes";
        break;
      case LineOutcome::kLeftRunning:
        cause = "left running when the fleet ended: it may yet have loaded the terminal";
        break;
      default:
        break;
    }
    if (!line.reason.empty()) cause += (cause.empty() ? "" : "; ") + line.reason;
    if (line.foundActive) {
      cause += (cause.empty() ? "" : "; ") + foundActiveText(*line.foundActive);
    }
    if (cause.empty() && line.rowStatus) {
      cause = "row status " + std::to_string(*line.rowStatus);
      const std::string meaning = rowStatusMeaning(static_cast<int32_t>(*line.rowStatus));
      if (!meaning.empty()) cause += " (" + meaning + ")";
    }
    if (cause.empty()) cause = "no cause given";
    // The cause is escaped as a whole here, since the parts taken from the report were put in as
    // they were. Escaping one of them earlier would escape it twice.
    std::string text = shown(cause);
    if (!line.output.empty()) {
      // The output is folded away and may be up to 4000 bytes, twice the limit of other texts.
      text += "<details><summary>output of ravlon-load</summary><pre>" +
              shown(line.output, 2 * kTextShown, true) + "</pre></details>";
    }
    return text;
  }

  void writeNotLoaded() {
    // Holds pointers into the reports, which do not change while the page is written.
    std::vector<const NightTerminal*> listed;
    for (const NightTerminal& terminal : reports_.terminals()) {
      if (reports_.lastLine(terminal).outcome != LineOutcome::kLoaded) listed.push_back(&terminal);
    }
    // The sort is stable, so terminals with the same outcome stay in the order of the reports.
    std::stable_sort(listed.begin(), listed.end(), [&](const auto* a, const auto* b) {
      return attentionRank(reports_.lastLine(*a).outcome) <
             attentionRank(reports_.lastLine(*b).outcome);
    });
    out_ += "<section id=\"not-loaded\">\n<h2>Not loaded: " + number(listed.size()) + "</h2>\n";
    if (listed.empty()) {
      out_ += "<p>None.</p>\n</section>\n";
      return;
    }
    // The "last loaded" column depends on the same pointer here and in the rows below; the two
    // tests must agree or the cells shift against their heads.
    out_ += "<table>\n<tr><th>terminal</th><th>outcome</th><th>cause</th><th>failing since</th>" +
            std::string(successes_ != nullptr ? "<th>last loaded</th>" : "") +
            "<th>tries</th><th>report</th></tr>\n";
    std::size_t rows = 0;
    for (const NightTerminal* terminal : listed) {
      // Stops at row 5001, before it is written; the line under the table then counts what is
      // left.
      if (rows++ == kRowsShown) break;
      const NightLine& line = reports_.lastLine(*terminal);
      const auto since = failingSince(*terminal);
      std::size_t tries = 0;
      for (std::size_t i : terminal->lines) {
        // The tries of all the terminal's lines are added up. A negative number from a report
        // counts as 0, since converted to an unsigned size it would become huge.
        tries += static_cast<std::size_t>(std::max<int64_t>(reports_.lines()[i].tries, 0));
      }
      out_ += "<tr class=\"not-loaded\"><td class=\"name\">" + shown(terminal->name) +
              "</td><td class=\"" +
              (line.outcome == LineOutcome::kFailed || line.outcome == LineOutcome::kUnknown ? "bad"
                                                                                             : "") +
              "\">" + outcomeWords(line.outcome) + "</td><td class=\"cause\">" + causeText(line) +
              "</td><td>" + (since ? clock_.at(*since) : "&mdash;") + "</td>";
      if (successes_ != nullptr) out_ += "<td>" + lastSuccessText(terminal->name) + "</td>";
      out_ += "<td>" + number(tries) + "</td><td class=\"name\">" + shown(label(line)) + ", line " +
              number(line.lineNumber) + "</td></tr>\n";
    }
    out_ += "</table>\n";
    if (listed.size() > kRowsShown) {
      out_ += "<p>and " + number(listed.size() - kRowsShown) + " more not shown</p>\n";
    }
    out_ += "</section>\n";
  }

  // Writes a row for each report from that report's own lines. A terminal that stands in two
  // reports counts in both rows, so the columns need not add up to the counts at the top of the
  // page.
  void writeReports() {
    out_ +=
        "<section id=\"reports\">\n<h2>Reports and shares</h2>\n<table>\n<tr><th>report</th>"
        "<th>share</th><th>attempt</th><th>lines</th><th>terminals</th><th>loaded</th>"
        "<th>not loaded</th><th>first start</th><th>last end</th></tr>\n";
    for (std::size_t r = 0; r < reports_.reports().size(); ++r) {
      const NightReport& report = reports_.reports()[r];
      // Sets drop repeats and sort: attempts by number, shares as text, so "10/12" comes before
      // "2/12".
      std::set<std::string> shards;
      std::set<int64_t> attempts;
      std::unordered_map<std::string, LineOutcome> last;
      std::optional<int64_t> first;
      std::optional<int64_t> end;
      for (const NightLine& line : reports_.lines()) {
        if (line.report != r) continue;
        if (!line.shard.empty()) shards.insert(line.shard);
        if (line.attempt) attempts.insert(*line.attempt);
        // A later line of the same report overwrites the earlier one, so the map ends up with each
        // terminal's last outcome in this report and its size is the number of terminals. Only
        // counts are taken from it, so its lack of order does not matter.
        last[line.terminal] = line.outcome;
        if (line.startMillis) {
          first = std::min(first.value_or(*line.startMillis), *line.startMillis);
          const int64_t e = *line.startMillis + line.durationMillis.value_or(0);
          end = std::max(end.value_or(e), e);
        }
      }
      std::size_t loaded = 0;
      for (const auto& [name, outcome] : last) loaded += outcome == LineOutcome::kLoaded;
      std::string shardText;
      for (const std::string& s : shards) shardText += (shardText.empty() ? "" : ", ") + s;
      std::string attemptText;
      for (const int64_t a : attempts) {
        attemptText += (attemptText.empty() ? "" : ", ") + std::to_string(a);
      }
      out_ += "<tr><td class=\"name\">" + shown(report.label) + "</td><td>" +
              (shardText.empty() ? "&mdash;" : shown(shardText)) + "</td><td>" +
              (attemptText.empty() ? "&mdash;" : attemptText) + "</td><td>" + number(report.lines) +
              (report.taken != report.lines
                   ? " <span class=\"bad\">(" + number(report.lines - report.taken) +
                         " passed over)</span>"
                   : "") +
              "</td><td>" + number(last.size()) + "</td><td>" + number(loaded) + "</td><td>" +
              number(last.size() - loaded) + "</td><td>" + (first ? clock_.at(*first) : "&mdash;") +
              "</td><td>" + (end ? clock_.at(*end) : "&mdash;") + "</td></tr>\n";
    }
    out_ += "</table>\n</section>\n";
  }

  // Returns one run as HTML, for instance "a.json, attempt 2, share 1/3: failed, 2 tries,
  // 2026-12-18 10:21:21" with the outcome in bold. Parts that the line does not give are left out.
  // The report's texts are escaped here, so the caller appends the result as it is.
  std::string historyStep(const NightLine& line) const {
    std::string step = shown(label(line));
    if (line.attempt) step += ", attempt " + std::to_string(*line.attempt);
    if (!line.shard.empty()) step += ", share " + shown(line.shard);
    step += ": <b>" + std::string(outcomeWords(line.outcome)) + "</b>";
    if (line.tries > 0) {
      step += ", " + std::to_string(line.tries) + (line.tries == 1 ? " try" : " tries");
    }
    if (line.startMillis) step += ", " + clock_.at(*line.startMillis);
    return step;
  }

  void writeHistories() {
    std::vector<const NightTerminal*> listed;
    std::size_t resumed = 0;
    std::size_t retried = 0;
    for (const NightTerminal& terminal : reports_.terminals()) {
      const NightLine& last = reports_.lastLine(terminal);
      // Several lines mean several runs, whatever the tries in each. Only a terminal with a single
      // line is looked at for retries, so none is listed or counted twice.
      if (terminal.lines.size() > 1) {
        listed.push_back(&terminal);
        if (last.outcome == LineOutcome::kLoaded) ++resumed;
      } else if (last.tries > 1) {
        listed.push_back(&terminal);
        if (last.outcome == LineOutcome::kLoaded) ++retried;
      }
    }
    out_ += "<section id=\"attempts\">\n<h2>Attempts, resumes and retries</h2>\n<p>" +
            number(listed.size()) + (listed.size() == 1 ? " terminal was" : " terminals were") +
            " tried in more than one run or more than once in a run; " + number(resumed) +
            " loaded in a later run, " + number(retried) + " on a retry within their run.</p>\n";
    if (listed.empty()) {
      out_ += "</section>\n";
      return;
    }
    out_ += "<table>\n<tr><th>terminal</th><th>runs, in the order of the reports</th></tr>\n";
    std::size_t rows = 0;
    for (const NightTerminal* terminal : listed) {
      if (rows++ == kRowsShown) break;
      std::string steps;
      std::size_t shownSteps = 0;
      for (std::size_t i : terminal->lines) {
        // With 25 runs the first 20 are spelled out, then "5 more" and the last one, which is
        // among those 5. With exactly 20 the loop ends before this is reached.
        if (shownSteps++ == kHistoryShown) {
          steps += " &rarr; \xE2\x80\xA6 " + number(terminal->lines.size() - kHistoryShown) +
                   " more, the last: " + historyStep(reports_.lastLine(*terminal));
          break;
        }
        steps += (steps.empty() ? "" : " &rarr; ") + historyStep(reports_.lines()[i]);
      }
      out_ +=
          "<tr><td class=\"name\">" + shown(terminal->name) + "</td><td>" + steps + "</td></tr>\n";
    }
    out_ += "</table>\n";
    if (listed.size() > kRowsShown) {
      out_ += "<p>and " + number(listed.size() - kRowsShown) + " more not shown</p>\n";
    }
    out_ += "</section>\n";
  }

  // Returns a step of the time axis that gives at most about 10 ticks.
  static int64_t tickStep(int64_t spanMillis) {
    // The first step that fits at most ten whole times is taken. A span of one hour holds 12 steps
    // of 5 minutes but 6 of 10 minutes, so the ticks are 10 minutes apart. The steps must stay in
    // ascending order.
    static constexpr int64_t kSteps[] = {100,      200,      500,     1000,    2000,    5000,
                                         10000,    15000,    30000,   60000,   120000,  300000,
                                         600000,   900000,   1800000, 3600000, 7200000, 10800000,
                                         21600000, 43200000, 86400000};
    for (const int64_t step : kSteps) {
      if (spanMillis / step <= 10) return step;
    }
    // Spans of 11 days or more take whole days: 30 days give 30 / 10 + 1 = 4 days between ticks.
    return (spanMillis / 10 / 86400000 + 1) * 86400000;
  }

  void writeTimeline() {
    struct Load {
      int64_t start;
      int64_t duration;
      const NightLine* line;
    };
    std::vector<Load> loads;
    for (const NightLine& line : reports_.lines()) {
      // A bar needs both ends, so a line without a start or a duration is not drawn, although it
      // still counts in the tables.
      if (line.startMillis && line.durationMillis) {
        loads.push_back({*line.startMillis, *line.durationMillis, &line});
      }
    }
    out_ += "<section id=\"timeline\">\n<h2>Loads over time</h2>\n";
    if (loads.empty()) {
      out_ += "<p>The reports hold no load with a start and a duration.</p>\n</section>\n";
      return;
    }
    // The lanes are handed out in order of start, and the span begins at the first load, so both
    // rely on this sort.
    std::stable_sort(loads.begin(), loads.end(),
                     [](const Load& a, const Load& b) { return a.start < b.start; });
    const std::size_t drawn = std::min(loads.size(), kLoadsDrawn);
    int64_t begin = loads.front().start;
    int64_t end = begin;
    // The loads are sorted by start, not by end, so the latest end has to be searched for. Loads
    // beyond the limit are ignored, so they do not squeeze those that are drawn.
    for (std::size_t i = 0; i < drawn; ++i) end = std::max(end, loads[i].start + loads[i].duration);
    // At least 100 ms, so that loads without any length do not lead to a division by zero in the
    // scale.
    const int64_t span = std::max<int64_t>(end - begin, 100);
    // Units per millisecond: over one hour, 960 units make a minute 16 units wide.
    const double scale = static_cast<double>(kPlotWidth) / static_cast<double>(span);
    // Each load on the first lane free at its start; with every lane taken,
    // on the one that frees first.
    std::vector<int64_t> laneEnds;
    std::vector<std::size_t> lanes(drawn);
    for (std::size_t i = 0; i < drawn; ++i) {
      std::size_t lane = laneEnds.size();
      for (std::size_t l = 0; l < laneEnds.size(); ++l) {
        // A lane is free again at the very moment its load ends. With loads from 0 to 10, 5 to 8
        // and 9 to 12, the third goes to lane 1, free since 8, while lane 0 is busy until 10.
        if (laneEnds[l] <= loads[i].start) {
          lane = l;
          break;
        }
      }
      // Only when no lane is free and no further one is allowed; the bar then overlaps the one
      // before it on that lane.
      if (lane == laneEnds.size() && laneEnds.size() == kLanes) {
        lane = static_cast<std::size_t>(std::min_element(laneEnds.begin(), laneEnds.end()) -
                                        laneEnds.begin());
      }
      if (lane == laneEnds.size()) laneEnds.push_back(0);
      laneEnds[lane] = loads[i].start + loads[i].duration;
      lanes[i] = lane;
    }
    const int plotHeight = static_cast<int>(laneEnds.size()) * (kLaneHeight + kLaneGap);
    const int height = plotHeight + kAxisHeight;
    const int width = kPlotLeft * 2 + kPlotWidth;
    // Only numbers and the fixed colours are formatted through this buffer. Names and other texts
    // of any length are appended to the page directly, so they cannot be cut off here.
    char buffer[256];
    std::snprintf(buffer, sizeof buffer,
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                  "viewBox=\"0 0 %d %d\" role=\"img\" aria-label=\"loads over time\">\n",
                  width, height, width, height);
    out_ += buffer;
    std::snprintf(buffer, sizeof buffer,
                  "<rect x=\"%d\" y=\"0\" width=\"%d\" height=\"%d\" fill=\"#fafafa\" "
                  "stroke=\"#ddd\"/>\n",
                  kPlotLeft, kPlotWidth, plotHeight);
    out_ += buffer;
    const int64_t step = tickStep(span);
    // The first tick is the begin rounded up to a multiple of the step: with a begin of 1250 and a
    // step of 500 it is (1250 + 499) / 500 * 500 = 1500. The multiples count from the epoch, so
    // the ticks are round in UTC.
    for (int64_t tick = (begin + step - 1) / step * step; tick <= begin + span; tick += step) {
      const double x = kPlotLeft + static_cast<double>(tick - begin) * scale;
      std::snprintf(buffer, sizeof buffer,
                    "<line x1=\"%.1f\" y1=\"0\" x2=\"%.1f\" y2=\"%d\" stroke=\"#ddd\"/>"
                    "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">",
                    x, x, plotHeight + 4, x, plotHeight + 15);
      out_ += buffer;
      out_ += clock_.timeOfDay(tick);
      // With less than a second between ticks, several of them would carry the same label without
      // the milliseconds.
      if (step < 1000) {
        std::snprintf(buffer, sizeof buffer, ".%03d", static_cast<int>(tick % 1000));
        out_ += buffer;
      }
      out_ += "</text>\n";
    }
    for (std::size_t i = 0; i < drawn; ++i) {
      const Load& load = loads[i];
      const double x = kPlotLeft + static_cast<double>(load.start - begin) * scale;
      // At least one unit wide, so that a short load can still be seen: one second within an hour
      // would be only 0.27 units. Such a bar looks longer than the load was; its title gives the
      // true duration.
      const double w = std::max(static_cast<double>(load.duration) * scale, 1.0);
      std::snprintf(buffer, sizeof buffer,
                    "<rect x=\"%.2f\" y=\"%d\" width=\"%.2f\" height=\"%d\" fill=\"%s\">", x,
                    static_cast<int>(lanes[i]) * (kLaneHeight + kLaneGap) + 1, w, kLaneHeight,
                    outcomeColour(load.line->outcome));
      out_ += buffer;
      // An SVG title is what browsers show when the pointer rests on the bar.
      out_ += "<title>" + shown(load.line->terminal) + ": " + outcomeWords(load.line->outcome) +
              ", " + clock_.at(load.start) + ", " + htmlText(durationText(load.duration)) +
              "</title></rect>\n";
    }
    // The colours of the squares are those of outcomeColour and have to be changed together with
    // them.
    out_ +=
        "</svg>\n<p>Each bar is a load from its start to its end, on the first row free; "
        "<span style=\"color:#2e7d32\">&#9632;</span> loaded, "
        "<span style=\"color:#c62828\">&#9632;</span> failed, "
        "<span style=\"color:#ef6c00\">&#9632;</span> left running, "
        "<span style=\"color:#757575\">&#9632;</span> other.";
    if (loads.size() > drawn) {
      out_ += " The first " + number(drawn) + " of " + number(loads.size()) + " loads are drawn.";
    }
    out_ += "</p>\n</section>\n";
  }

  void writeLoaded() {
    const std::size_t loaded = counts_[LineOutcome::kLoaded];
    out_ += "<section id=\"loaded\">\n<h2>Loaded: " + number(loaded) + "</h2>\n";
    if (loaded == 0) {
      out_ += "<p>None.</p>\n</section>\n";
      return;
    }
    out_ +=
        "<details><summary>every terminal loaded</summary>\n<table>\n<tr><th>terminal</th>"
        "<th>start</th><th>duration</th><th>report</th></tr>\n";
    std::size_t rows = 0;
    for (const NightTerminal& terminal : reports_.terminals()) {
      const NightLine& line = reports_.lastLine(terminal);
      // Tested before the row is counted, so terminals that did not load do not use up the limit.
      if (line.outcome != LineOutcome::kLoaded) continue;
      if (rows++ == kRowsShown) break;
      out_ += "<tr><td class=\"name\">" + shown(terminal.name) + "</td><td>" +
              (line.startMillis ? clock_.at(*line.startMillis) : "&mdash;") + "</td><td>" +
              (line.durationMillis ? htmlText(durationText(*line.durationMillis)) : "&mdash;") +
              "</td><td class=\"name\">" + shown(label(line)) + "</td></tr>\n";
    }
    out_ += "</table>\n";
    // The total comes from the counts made at the start, by the same rule of the last line, so the
    // difference is the number of rows left out.
    if (loaded > kRowsShown) {
      out_ += "<p>and " + number(loaded - kRowsShown) + " more not shown</p>\n";
    }
    out_ += "</details>\n</section>\n";
  }

  const NightReports& reports_;
  // Null when no metrics were given; the page then has no "last loaded" column and does not
  // mention the metrics file.
  const LastSuccesses* successes_;
  int64_t made_;
  Clock clock_;
  Counts counts_;
  // Earliest start and latest end over all lines, in milliseconds; both stay empty when no line
  // has a start.
  std::optional<int64_t> first_;
  std::optional<int64_t> last_;
  std::string out_;
};

}  // namespace

std::string nightPage(const NightReports& reports, const LastSuccesses* successes,
                      int64_t madeMillis) {
  // The writer lives only for this expression, so its references to the arguments cannot outlast
  // them.
  return PageWriter(reports, successes, madeMillis).page();
}

}  // namespace ravlon::fleet
