#include "fleet/resume_report.h"

#include "fleet/fleet_report.h"
#include "fleet/fleet_text.h"
#include "fleet/json_line.h"

namespace ravlon::fleet {
namespace {

// Returns true when `outcome` is one that a report line gives.
bool isOutcome(std::string_view outcome) {
  for (const char* known : {kOutcomeLoaded, kOutcomeFailed, kOutcomeNotStarted, kOutcomeRunning}) {
    if (outcome == known) return true;
  }
  return false;
}

// Returns an empty text with the terminal and outcome of a report line,
// otherwise why the line is none.
std::string readLine(std::string_view line, std::string& terminal, std::string& outcome) {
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
  if (std::string why = text("outcome", outcome); !why.empty()) return why;
  if (!isOutcome(outcome)) return "an unknown outcome \"" + shownName(outcome) + "\"";
  return {};
}

}  // namespace

Status ResumeOutcomes::read(std::string_view text, std::string& note) {
  std::unordered_map<std::string, std::string> found;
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
    std::string terminal;
    std::string outcome;
    if (std::string why = readLine(line, terminal, outcome); !why.empty()) {
      return Status::failed("line " + std::to_string(number) + ": " + why);
    }
    found[terminal] = outcome;
  }
  for (auto& [terminal, outcome] : found) outcomes_[terminal] = std::move(outcome);
  return Status::done();
}

bool ResumeOutcomes::loaded(std::string_view name) const {
  const auto found = outcomes_.find(nameAsUtf8(name));
  return found != outcomes_.end() && found->second == kOutcomeLoaded;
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
