#include "fleet/fleet_metrics.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "fleet/fleet_report.h"
#include "fleet/fleet_text.h"
#include "fleet/named_file.h"

namespace ravlon::fleet {
namespace {

constexpr std::string_view kSuffix = ".prom";
constexpr const char* kLastSuccess = "ravlon_fleet_terminal_last_success_timestamp_seconds";

// The outcomes counted for the fleet, each with a series even when none had it.
constexpr const char* kOutcomes[] = {kOutcomeLoaded, kOutcomeFailed, kOutcomeNotStarted,
                                     kOutcomeRunning};

// Returns milliseconds since the epoch as seconds with three decimals.
std::string seconds(int64_t millis) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(millis / 1000),
                static_cast<long long>(millis % 1000));
  return text;
}

// Returns the terminal label of a terminal name, escaped.
std::string terminalLabel(const std::string& name) {
  return labelEscaped(nameAsUtf8(name));
}

// Returns true when `value` is a plain decimal number, as this file writes them.
bool isSampleValue(std::string_view value) {
  if (value.empty() || value.front() == '.' || value.back() == '.') return false;
  bool point = false;
  for (const char c : value) {
    if (c == '.' && !point) {
      point = true;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// Appends a metric's help and type lines to `out`.
void addHeader(std::string& out, const char* name, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += " gauge\n";
}

// Appends a sample to `out`; `labels` is the text between the braces, or
// empty.
void addSample(std::string& out, const char* name, std::string_view labels,
               std::string_view value) {
  out += name;
  if (!labels.empty()) {
    out += '{';
    out += labels;
    out += '}';
  }
  out += ' ';
  out += value;
  out += '\n';
}

// Returns `name="value"` with the value escaped.
std::string label(const char* name, std::string_view utf8) {
  return std::string(name) + "=\"" + labelEscaped(utf8) + "\"";
}

}  // namespace

Status checkMetricsPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view base =
      std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  if (base.size() <= kSuffix.size() || base.substr(base.size() - kSuffix.size()) != kSuffix) {
    return Status::failed(
        "the name must end in .prom, the only files node_exporter's textfile collector reads");
  }
  return Status::done();
}

std::string labelEscaped(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (const char c : utf8) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

EarlierSuccesses readEarlierSuccesses(std::string_view text) {
  EarlierSuccesses found;
  const std::string head = std::string(kLastSuccess) + "{terminal=\"";
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.substr(0, head.size()) != head) continue;
    line.remove_prefix(head.size());
    // The label value runs to the first quote that no backslash escapes.
    std::size_t i = 0;
    while (i < line.size() && line[i] != '"') i += line[i] == '\\' ? 2 : 1;
    if (i >= line.size() || line.substr(i, 3) != "\"} ") continue;
    const std::string_view value = line.substr(i + 3);
    if (!isSampleValue(value)) continue;
    found[std::string(line.substr(0, i))] = std::string(value);
  }
  return found;
}

std::string metricsText(const std::vector<TerminalOutcome>& outcomes, const FleetRunFacts& facts,
                        const EarlierSuccesses& earlier, const std::vector<std::string>& kept) {
  // The text is written straight into its one string, a metric after the
  // other, each a pass over the terminals: at 20,000 terminals it is some
  // megabytes, held once. The room is reserved for five samples a terminal
  // and one a kept name, so that it never moves while it grows.
  std::size_t room = 4096;
  for (const TerminalOutcome& o : outcomes) room += 5 * (100 + 2 * o.name.size());
  for (const std::string& name : kept) room += 80 + 2 * name.size();
  std::string out;
  out.reserve(room);
  const auto terminalLabels = [](const TerminalOutcome& o) {
    return "terminal=\"" + terminalLabel(o.name) + "\"";
  };
  // Whether a try of the terminal ran ravlon-load to its end.
  const auto ran = [](const TerminalOutcome& o) {
    return o.tries > 0 && !o.leftRunning && o.last.startError == 0;
  };

  addHeader(out, kLastSuccess,
            "Time of the terminal's last successful load, kept from earlier runs.");
  std::unordered_set<std::string> written;
  for (const TerminalOutcome& o : outcomes) {
    if (std::strcmp(outcomeName(o), kOutcomeLoaded) != 0) continue;
    const std::string terminal = terminalLabel(o.name);
    addSample(out, kLastSuccess, "terminal=\"" + terminal + "\"",
              seconds(o.last.startMillis + o.last.durationMillis));
    written.insert(terminal);
  }
  // Earlier successes of the selection that this run did not load.
  for (const std::string& name : kept) {
    const std::string terminal = terminalLabel(name);
    if (written.count(terminal) != 0) continue;
    const auto found = earlier.find(terminal);
    if (found == earlier.end()) continue;
    addSample(out, kLastSuccess, "terminal=\"" + terminal + "\"", found->second);
    written.insert(terminal);
  }
  written = {};

  const char* outcomeMetric = "ravlon_fleet_terminal_last_outcome";
  addHeader(out, outcomeMetric,
            "Outcome of the terminal's try in the latest fleet run (1 for the outcome "
            "labelled).");
  std::size_t counts[std::size(kOutcomes)] = {};
  std::size_t foundActive = 0;
  for (const TerminalOutcome& o : outcomes) {
    const char* name = outcomeName(o);
    for (std::size_t i = 0; i < std::size(kOutcomes); ++i) {
      if (std::strcmp(kOutcomes[i], name) == 0) ++counts[i];
    }
    if (o.foundActiveSince) ++foundActive;
    addSample(out, outcomeMetric, terminalLabels(o) + "," + label("outcome", name), "1");
  }

  const char* rowStatusMetric = "ravlon_fleet_terminal_last_row_status";
  addHeader(out, rowStatusMetric,
            "Load status of the terminal's row after its last try (TrmDst; 0 when none).");
  for (const TerminalOutcome& o : outcomes) {
    if (!ran(o) || o.last.after.queryStatus != 0 || !o.last.after.found) continue;
    addSample(out, rowStatusMetric, terminalLabels(o),
              std::to_string(o.last.after.loadStatus.value_or(0)));
  }

  const char* exitCodeMetric = "ravlon_fleet_terminal_last_exit_code";
  addHeader(out, exitCodeMetric,
            "Exit code of the terminal's last ravlon-load (128 + N when ended by signal N).");
  for (const TerminalOutcome& o : outcomes) {
    if (!ran(o)) continue;
    const LoadTry& load = o.last;
    addSample(out, exitCodeMetric, terminalLabels(o),
              std::to_string(load.exited ? load.exitCode : 128 + load.signal));
  }

  const char* durationMetric = "ravlon_fleet_terminal_last_duration_seconds";
  addHeader(out, durationMetric, "Duration of the terminal's last try.");
  for (const TerminalOutcome& o : outcomes) {
    if (o.tries == 0 || o.leftRunning) continue;
    addSample(out, durationMetric, terminalLabels(o), seconds(o.last.durationMillis));
  }

  std::string shard;
  if (facts.shardCount > 0) {
    shard =
        label("shard", std::to_string(facts.shardIndex) + "/" + std::to_string(facts.shardCount));
  }
  const char* terminalsMetric = "ravlon_fleet_terminals";
  addHeader(out, terminalsMetric, "Terminals of the latest fleet run by outcome.");
  for (std::size_t i = 0; i < std::size(kOutcomes); ++i) {
    std::string labels = label("outcome", kOutcomes[i]);
    if (!shard.empty()) labels += "," + shard;
    addSample(out, terminalsMetric, labels, std::to_string(counts[i]));
  }
  const struct {
    const char* name;
    const char* help;
    std::string value;
  } summary[] = {
      {"ravlon_fleet_rows_found_active",
       "Rows of the latest fleet run found still marked active when it came to load them.",
       std::to_string(foundActive)},
      {"ravlon_fleet_start_timestamp_seconds", "Time the latest fleet run started.",
       seconds(facts.startMillis)},
      {"ravlon_fleet_end_timestamp_seconds", "Time the latest fleet run ended.",
       seconds(facts.endMillis)},
      {"ravlon_fleet_duration_seconds", "Duration of the latest fleet run.",
       seconds(facts.endMillis - facts.startMillis)},
  };
  for (const auto& fact : summary) {
    addHeader(out, fact.name, fact.help);
    addSample(out, fact.name, shard, fact.value);
  }
  return out;
}

Status MetricsFile::open(const std::string& path, std::size_t limit, std::string& earlier) {
  earlier.clear();
  std::string error;
  FileStatus status = target_.resolve(path, error);
  if (status == FileStatus::kOk) status = target_.read(limit, earlier, error);
  if (status == FileStatus::kTooBig) error = "larger than " + limitText(limit);
  if (status != FileStatus::kOk) {
    earlier.clear();
    return Status::failed(error);
  }
  const std::string& resolved = target_.path();
  const std::string folder = resolved.substr(0, std::max<std::size_t>(resolved.rfind('/'), 1));
  if (::access(folder.c_str(), W_OK) != 0) {
    return Status::failed("its folder " + folder + " is not writable: " + std::strerror(errno));
  }
  // A fleet that is still writing holds its temporary file locked: only
  // those of fleets that were killed go.
  target_.removeLeftovers();
  return Status::done();
}

Status MetricsFile::write(std::string_view text) {
  std::string error;
  // The collector may run as another user: the file is readable by all, as
  // a metrics file is meant to be.
  if (target_.publish(text, 0644, error) != FileStatus::kOk) return Status::failed(error);
  return Status::done();
}

}  // namespace ravlon::fleet
