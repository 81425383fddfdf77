#include "fleet/input/resume_report.h"

#include <algorithm>

#include "fleet/input/json_line.h"
#include "fleet/words/outcome_names.h"
#include "fleet/words/text.h"

namespace ravlon::fleet {
namespace {

// Returns true when `outcome` is one that a report line gives.
bool isOutcome(std::string_view outcome) {
  for (const char* known : {kOutcomeLoaded, kOutcomeFailed, kOutcomeNotStarted, kOutcomeRunning}) {
    if (outcome == known) return true;
  }
  return false;
}

// The most tries or attempts a line may give.
constexpr int64_t kMaxCount = 1000000;

// Reads the member `name` of `members`, when there, as a whole number from
// `low` to kMaxCount into `out`; returns why not, or an empty text.
std::string readCount(const std::unordered_map<std::string, JsonValue>& members, const char* name,
                      int64_t low, int& out) {
  const auto found = members.find(name);
  if (found == members.end()) return {};
  const std::string& text = found->second.text;
  const bool digits = found->second.kind == JsonValue::Kind::kNumber && !text.empty() &&
                      text.size() <= 7 && text.find_first_not_of("0123456789") == text.npos;
  const int64_t value = digits ? std::stoll(text) : -1;
  if (value < low || value > kMaxCount) {
    return std::string("\"") + name + "\" is no whole number from " + std::to_string(low) + " to " +
           std::to_string(kMaxCount);
  }
  out = static_cast<int>(value);
  return {};
}

// Returns an empty text with the terminal and what its line says, otherwise
// why the line is none.
std::string readLine(std::string_view line, std::string& terminal, ReportRecord& record) {
  std::unordered_map<std::string, JsonValue> members;
  if (const Status read = readFlatObject(line, members); !read.ok()) return read.reason();
  const auto text = [&](const char* name, std::string& out) -> std::string {
    const auto found = members.find(name);
    if (found == members.end() || found->second.kind != JsonValue::Kind::kString) {
      return std::string("no text \"") + name + "\"";
    }
    out = found->second.text;
    return {};
  };
  if (std::string why = text("terminal", terminal); !why.empty()) return why;
  if (terminal.empty()) return "an empty terminal name";
  if (std::string why = text("outcome", record.outcome); !why.empty()) return why;
  if (!isOutcome(record.outcome)) {
    return "an unknown outcome \"" + shownName(record.outcome) + "\"";
  }
  if (std::string why = readCount(members, "tries", 0, record.tries); !why.empty()) return why;
  if (std::string why = readCount(members, "attempt", 1, record.attempt); !why.empty()) {
    return why;
  }
  // The times serve the night's metrics only: a line without them is whole.
  if (const auto start = members.find("start");
      start != members.end() && start->second.kind == JsonValue::Kind::kString) {
    record.startMillis = isoTimeMillis(start->second.text);
  }
  if (const auto duration = members.find("duration");
      duration != members.end() && duration->second.kind == JsonValue::Kind::kNumber) {
    record.durationMillis = secondsTextMillis(duration->second.text).value_or(0);
  }
  return {};
}

}  // namespace

Status forEachReportLine(std::string_view text, std::string& note,
                         const std::function<std::string(std::string_view line)>& take) {
  note.clear();
  for (std::size_t number = 1; !text.empty(); ++number) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      // The fleet writes each line whole, with its line end last: a line
      // without one was being written when the fleet was killed.
      note = "line " + std::to_string(number) + " is cut short (no line end): passed over";
      break;
    }
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (std::string why = take(line); !why.empty()) {
      return Status::failed("line " + std::to_string(number) + ": " + why);
    }
  }
  return Status::done();
}

Status ResumeOutcomes::read(std::string_view text, std::string& note) {
  std::unordered_map<std::string, ReportRecord> found;
  int highest = 0;
  const Status taken = forEachReportLine(text, note, [&](std::string_view line) {
    std::string terminal;
    ReportRecord record;
    if (std::string why = readLine(line, terminal, record); !why.empty()) return why;
    highest = std::max(highest, record.attempt);
    found[terminal] = std::move(record);
    return std::string();
  });
  if (!taken.ok()) return taken;
  for (auto& [terminal, record] : found) records_[terminal] = std::move(record);
  highestAttempt_ = std::max(highestAttempt_, highest);
  return Status::done();
}

bool ResumeOutcomes::loaded(std::string_view name) const {
  const ReportRecord* record = last(name);
  return record != nullptr && record->outcome == kOutcomeLoaded;
}

const ReportRecord* ResumeOutcomes::last(std::string_view name) const {
  const auto found = records_.find(nameAsUtf8(name));
  return found == records_.end() ? nullptr : &found->second;
}

std::vector<std::string> namesToResume(const std::vector<std::string>& names,
                                       const ResumeOutcomes& reports) {
  std::vector<std::string> left;
  for (const std::string& name : names) {
    if (!reports.loaded(name)) left.push_back(name);
  }
  return left;
}

}  // namespace ravlon::fleet
