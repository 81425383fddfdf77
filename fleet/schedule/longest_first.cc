#include "fleet/schedule/longest_first.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "fleet/input/json_line.h"
#include "fleet/input/resume_report.h"
#include "fleet/words/text.h"

namespace ravlon::fleet {
namespace {

// Returns an empty text with the terminal and duration of a report line
// (none when it is null), otherwise why the line is none.
std::string readLine(std::string_view line, std::string& terminal, std::optional<double>& seconds) {
  std::unordered_map<std::string, JsonValue> members;
  if (const Status read = readFlatObject(line, members); !read.ok()) return read.reason();
  const auto terminalMember = members.find("terminal");
  if (terminalMember == members.end() || terminalMember->second.kind != JsonValue::Kind::kString) {
    return "no text \"terminal\"";
  }
  terminal = terminalMember->second.text;
  if (terminal.empty()) return "an empty terminal name";
  const auto duration = members.find("duration");
  if (duration == members.end()) return "no \"duration\"";
  seconds.reset();
  if (duration->second.kind == JsonValue::Kind::kNull) return {};
  const std::string& text = duration->second.text;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (duration->second.kind != JsonValue::Kind::kNumber || error != std::errc() ||
      end != text.data() + text.size() || !std::isfinite(value) || value < 0) {
    return "\"duration\" is no number of seconds";
  }
  seconds = value;
  return {};
}

}  // namespace

Status EarlierDurations::read(std::string_view text, std::string& note) {
  std::unordered_map<std::string, std::optional<double>> found;
  const Status taken = forEachReportLine(text, note, [&](std::string_view line) {
    std::string terminal;
    std::optional<double> seconds;
    if (std::string why = readLine(line, terminal, seconds); !why.empty()) return why;
    found[terminal] = seconds;
    return std::string();
  });
  if (!taken.ok()) return taken;
  for (auto& [terminal, seconds] : found) {
    if (seconds) {
      seconds_[terminal] = *seconds;
    } else {
      seconds_.erase(terminal);
    }
  }
  return Status::done();
}

std::optional<double> EarlierDurations::seconds(std::string_view name) const {
  const auto found = seconds_.find(nameAsUtf8(name));
  if (found == seconds_.end()) return std::nullopt;
  return found->second;
}

std::vector<std::size_t> longestFirstOrder(const std::vector<std::string>& names,
                                           const EarlierDurations& durations) {
  struct Start {
    std::size_t index;
    std::optional<double> seconds;
  };
  std::vector<Start> starts;
  starts.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) starts.push_back({i, durations.seconds(names[i])});
  std::stable_sort(starts.begin(), starts.end(), [](const Start& a, const Start& b) {
    if (!a.seconds || !b.seconds) return !a.seconds && b.seconds;
    return *a.seconds > *b.seconds;
  });
  std::vector<std::size_t> order;
  order.reserve(starts.size());
  for (const Start& start : starts) order.push_back(start.index);
  return order;
}

}  // namespace ravlon::fleet
