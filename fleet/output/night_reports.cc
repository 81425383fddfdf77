#include "fleet/output/night_reports.h"

#include <charconv>
#include <cmath>

#include "fleet/input/json_line.h"
#include "fleet/output/metrics.h"
#include "fleet/output/report.h"
#include "fleet/words/text.h"

namespace ravlon::fleet {
namespace {

// A line longer than this is no line the fleet wrote.
constexpr std::size_t kLineLimit = 1u << 20;
// Notes kept; the rest are counted.
constexpr std::size_t kNotesKept = 200;

using Members = std::unordered_map<std::string, JsonValue>;

LineOutcome outcomeOf(std::string_view text) {
  if (text == kOutcomeLoaded) return LineOutcome::kLoaded;
  if (text == kOutcomeFailed) return LineOutcome::kFailed;
  if (text == kOutcomeNotStarted) return LineOutcome::kNotStarted;
  if (text == kOutcomeRunning) return LineOutcome::kLeftRunning;
  return LineOutcome::kUnknown;
}

// Returns the whole number of a JSON number text, nothing for a fraction
// or a number out of range.
std::optional<int64_t> wholeNumber(const std::string& text) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Returns a JSON number text of seconds as milliseconds, nothing when it is
// negative or beyond a year.
std::optional<int64_t> millisOf(const std::string& text) {
  double seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!(seconds >= 0 && seconds <= 366.0 * 86400)) return std::nullopt;
  return static_cast<int64_t>(std::llround(seconds * 1000));
}

// Reads the members of a line that the page shows; `wrong` collects the
// names of members of another kind than the fleet writes.
class LineMembers {
 public:
  LineMembers(const Members& members, std::string& wrong) : members_(members), wrong_(wrong) {}

  // Returns the member `name` when it is of kind `kind`; nothing when it is
  // missing or null, and nothing with a note when it is of another kind.
  const JsonValue* get(const char* name, JsonValue::Kind kind) {
    const auto found = members_.find(name);
    if (found == members_.end() || found->second.kind == JsonValue::Kind::kNull) return nullptr;
    if (found->second.kind == kind) return &found->second;
    markWrong(name);
    return nullptr;
  }
  std::optional<std::string> text(const char* name) {
    const JsonValue* value = get(name, JsonValue::Kind::kString);
    if (value == nullptr) return std::nullopt;
    return value->text;
  }
  std::optional<int64_t> whole(const char* name) {
    const JsonValue* value = get(name, JsonValue::Kind::kNumber);
    if (value == nullptr) return std::nullopt;
    auto number = wholeNumber(value->text);
    if (!number) markWrong(name);
    return number;
  }
  void markWrong(const char* name) {
    if (!wrong_.empty()) wrong_ += ", ";
    wrong_ += std::string("\"") + name + "\"";
  }

 private:
  const Members& members_;
  std::string& wrong_;
};

// Returns an empty text with the line read into `line`, otherwise why the
// line is no report line.
std::string readLine(std::string_view text, NightLine& line, std::string& wrong) {
  Members members;
  if (const Status read = readFlatObject(text, members); !read.ok()) return read.reason();
  LineMembers in(members, wrong);
  const JsonValue* terminal = members.count("terminal") ? &members.at("terminal") : nullptr;
  if (terminal == nullptr || terminal->kind != JsonValue::Kind::kString) {
    return "no text \"terminal\"";
  }
  if (terminal->text.empty()) return "an empty terminal name";
  const JsonValue* outcome = members.count("outcome") ? &members.at("outcome") : nullptr;
  if (outcome == nullptr || outcome->kind != JsonValue::Kind::kString) {
    return "no text \"outcome\"";
  }
  line.terminal = terminal->text;
  line.outcomeText = outcome->text;
  line.outcome = outcomeOf(outcome->text);
  line.attempt = in.whole("attempt");
  line.shard = in.text("shard").value_or("");
  line.tries = in.whole("tries").value_or(0);
  line.start = in.text("start").value_or("");
  if (!line.start.empty()) {
    int offset = 0;
    line.startMillis = readIsoTime(line.start, &offset);
    if (line.startMillis) {
      line.startOffsetMinutes = offset;
    } else {
      in.markWrong("start");
    }
  }
  if (const JsonValue* duration = in.get("duration", JsonValue::Kind::kNumber)) {
    line.durationMillis = millisOf(duration->text);
    if (!line.durationMillis) in.markWrong("duration");
  }
  line.exitCode = in.whole("exit");
  line.signal = in.whole("signal");
  line.result = in.text("result");
  line.rowStatus = in.whole("row_status");
  line.foundActive = in.text("found_active");
  line.reason = in.text("reason").value_or("");
  line.output = in.text("output").value_or("");
  return {};
}

// Returns the days since 1970-01-01 of a date of the proleptic Gregorian
// calendar (Howard Hinnant's days_from_civil).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// Returns the number of `digits` digits at `at` of `text`, moving `at` on.
std::optional<int> digitsAt(std::string_view text, std::size_t& at, std::size_t digits) {
  if (text.size() - at < digits) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += digits;
  return value;
}

}  // namespace

std::optional<int64_t> readIsoTime(std::string_view text, int* offsetMinutes) {
  std::size_t at = 0;
  const auto expect = [&](char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  };
  const auto year = digitsAt(text, at, 4);
  if (!year || !expect('-')) return std::nullopt;
  const auto month = digitsAt(text, at, 2);
  if (!month || !expect('-')) return std::nullopt;
  const auto day = digitsAt(text, at, 2);
  if (!day || !expect('T')) return std::nullopt;
  const auto hour = digitsAt(text, at, 2);
  if (!hour || !expect(':')) return std::nullopt;
  const auto minute = digitsAt(text, at, 2);
  if (!minute || !expect(':')) return std::nullopt;
  const auto second = digitsAt(text, at, 2);
  if (!second) return std::nullopt;
  int millis = 0;
  if (expect('.')) {
    const auto fraction = digitsAt(text, at, 3);
    if (!fraction) return std::nullopt;
    millis = *fraction;
  }
  int offset = 0;
  if (expect('Z')) {
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at++] == '-' ? -1 : 1;
    const auto hours = digitsAt(text, at, 2);
    if (!hours || !expect(':')) return std::nullopt;
    const auto minutes = digitsAt(text, at, 2);
    if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    offset = sign * (*hours * 60 + *minutes);
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }
  const int64_t days = daysFromCivil(*year, *month, *day);
  const int64_t seconds =
      days * 86400 + *hour * 3600 + *minute * 60 + *second - static_cast<int64_t>(offset) * 60;
  if (offsetMinutes != nullptr) *offsetMinutes = offset;
  return seconds * 1000 + millis;
}

void NightReports::note(const std::string& text) {
  if (notes_.size() < kNotesKept) {
    notes_.push_back(text);
  } else {
    ++notesLeftOut_;
  }
}

void NightReports::read(const std::string& label, std::string_view text) {
  const std::size_t index = reports_.size();
  reports_.push_back({label, 0, 0});
  NightReport& report = reports_.back();
  for (std::size_t number = 1; !text.empty(); ++number) {
    ++report.lines;
    const std::string where = label + ", line " + std::to_string(number) + ": ";
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      // The fleet writes each line whole, its line end last: a line without
      // one was being written when the fleet was killed.
      note(where + "cut short (no line end); passed over");
      break;
    }
    std::string_view text_line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (!text_line.empty() && text_line.back() == '\r') text_line.remove_suffix(1);
    if (text_line.size() > kLineLimit) {
      note(where + "longer than 1 MiB; passed over");
      continue;
    }
    NightLine line;
    std::string wrong;
    if (std::string why = readLine(text_line, line, wrong); !why.empty()) {
      note(where + why + "; passed over");
      continue;
    }
    if (line.outcome == LineOutcome::kUnknown) {
      note(where + "an unknown outcome \"" + shownName(line.outcomeText) +
           "\"; taken as not loaded");
    }
    if (!wrong.empty()) note(where + wrong + " of another kind than the fleet writes; left out");
    line.report = index;
    line.lineNumber = number;
    ++report.taken;
    const auto [found, added] = byName_.emplace(line.terminal, terminals_.size());
    if (added) terminals_.push_back({line.terminal, {}});
    terminals_[found->second].lines.push_back(lines_.size());
    lines_.push_back(std::move(line));
  }
}

LastSuccesses readLastSuccesses(std::string_view metricsText) {
  LastSuccesses found;
  for (const auto& [label, value] : readEarlierSuccesses(metricsText)) {
    // The label value as the text format escapes it: \\, \" and \n.
    std::string name;
    for (std::size_t i = 0; i < label.size(); ++i) {
      if (label[i] != '\\' || i + 1 == label.size()) {
        name += label[i];
        continue;
      }
      const char next = label[++i];
      name += next == 'n' ? '\n' : next;
    }
    double seconds = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (ec != std::errc() || end != value.data() + value.size() || !(seconds >= 0) ||
        seconds > 1e12) {
      continue;
    }
    found[nameAsUtf8(name)] = static_cast<int64_t>(std::llround(seconds * 1000));
  }
  return found;
}

}  // namespace ravlon::fleet
