#include "fleet/output/metrics.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "fleet/input/named_file.h"
#include "fleet/output/report.h"
#include "fleet/words/text.h"

namespace ravlon::fleet {
namespace {

constexpr std::string_view kSuffix = ".prom";
constexpr const char* kLastSuccess = "ravlon_fleet_terminal_last_success_timestamp_seconds";
constexpr const char* kLastSuccessHelp =
    "Time of the terminal's last successful load, kept from earlier runs (0 when it never "
    "loaded).";
constexpr const char* kLastFinished = "ravlon_fleet_last_finished_timestamp_seconds";
// Every per-terminal series begins so.
constexpr const char* kTerminalPrefix = "ravlon_fleet_terminal_";

// The outcomes of a fleet run, each with a series even when another was
// the run's.
constexpr const char* kRunLoaded = "loaded";
constexpr const char* kRunFailed = "failed";
constexpr const char* kRunPassing = "passing";
constexpr const char* kRunSignalled = "stopped by signal";
constexpr const char* kRunStopped = "stopped before loading";
constexpr const char* kRunOutcomes[] = {kRunLoaded, kRunFailed, kRunPassing, kRunSignalled,
                                        kRunStopped};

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

// Returns the outcome of the run that `facts` describe.
const char* runOutcomeName(const FleetRunFacts& facts) {
  if (!facts.stoppedBy.empty()) return kRunStopped;
  if (facts.exitCode == 0) return kRunLoaded;
  if (facts.exitCode == 75) return kRunPassing;
  if (facts.exitCode > 128) return kRunSignalled;
  return kRunFailed;
}

// Returns true when the run went through its loads: no check stopped it
// and no signal cut it short.
bool ranItsLoads(const FleetRunFacts& facts) {
  const char* outcome = runOutcomeName(facts);
  return outcome != kRunStopped && outcome != kRunSignalled;
}

// Collects a metric's lines: its help and type, then its samples.
class Family {
 public:
  Family(const char* name, const char* help) : name_(name) {
    text_ = std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
  }
  // Adds a sample; `labels` is the text between the braces, or empty.
  void add(const std::string& labels, const std::string& value) {
    text_ += name_;
    if (!labels.empty()) text_ += "{" + labels + "}";
    text_ += " " + value + "\n";
  }
  const std::string& text() const { return text_; }
  // Appends the lines to `out` and lets their memory go.
  void moveTo(std::string& out) {
    out += text_;
    std::string().swap(text_);
  }

 private:
  const char* name_;
  std::string text_;
};

// A family of the per-terminal series written straight into one text: the
// families are written one after another, each in a pass of its own over
// the outcomes, so that the text is held once and no family apart.
class FamilyPass {
 public:
  FamilyPass(const char* name, const char* help, std::string& out)
      : name_(name), help_(help), out_(out) {}
  // Writes the family's head; its samples are taken until `end`.
  void begin() {
    out_ += Family(name_, help_).text();
    active_ = true;
  }
  void end() { active_ = false; }
  // Adds a sample while the family's pass runs; `labels` is the text between
  // the braces.
  void add(const std::string& labels, const std::string& value) {
    if (!active_) return;
    out_ += name_;
    out_ += '{';
    out_ += labels;
    out_ += "} ";
    out_ += value;
    out_ += '\n';
  }
  bool active() const { return active_; }

 private:
  const char* name_;
  const char* help_;
  std::string& out_;
  bool active_ = false;
};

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

namespace {

// Returns the fleet's series of a run whose terminals ended as `outcomes`.
std::string runSeriesText(const std::vector<TerminalOutcome>& outcomes,
                          const FleetRunFacts& facts) {
  std::size_t counts[std::size(kOutcomes)] = {};
  std::size_t foundActive = 0;
  for (const TerminalOutcome& o : outcomes) {
    const char* name = outcomeName(o);
    for (std::size_t i = 0; i < std::size(kOutcomes); ++i) {
      if (std::strcmp(kOutcomes[i], name) == 0) ++counts[i];
    }
    if (o.foundActiveSince) ++foundActive;
  }

  std::string shard;
  if (facts.shardCount > 0) {
    shard =
        label("shard", std::to_string(facts.shardIndex) + "/" + std::to_string(facts.shardCount));
  }
  const auto withShard = [&](const std::string& labels) {
    if (shard.empty()) return labels;
    return labels.empty() ? shard : labels + "," + shard;
  };
  const char* ran = runOutcomeName(facts);
  Family runOutcome("ravlon_fleet_outcome",
                    "Outcome of the latest fleet run (1 for the outcome labelled).");
  for (const char* name : kRunOutcomes) {
    runOutcome.add(withShard(label("outcome", name)), std::strcmp(name, ran) == 0 ? "1" : "0");
  }
  Family exitCode("ravlon_fleet_exit_code", "Exit code of the latest fleet run.");
  exitCode.add(withShard(""), std::to_string(facts.exitCode));
  Family stopped("ravlon_fleet_stopped_before_loading",
                 "1 when a check ended the latest fleet run before its first load, labelled "
                 "with the check; 0 when the run reached its loads.");
  stopped.add(withShard(facts.stoppedBy.empty() ? "" : label("check", facts.stoppedBy)),
              facts.stoppedBy.empty() ? "0" : "1");
  Family terminals("ravlon_fleet_terminals", "Terminals of the latest fleet run by outcome.");
  for (std::size_t i = 0; i < std::size(kOutcomes); ++i) {
    terminals.add(withShard(label("outcome", kOutcomes[i])), std::to_string(counts[i]));
  }
  Family active("ravlon_fleet_rows_found_active",
                "Rows of the latest fleet run found still marked active when it came to load "
                "them.");
  active.add(withShard(""), std::to_string(foundActive));
  Family start("ravlon_fleet_start_timestamp_seconds", "Time the latest fleet run started.");
  start.add(withShard(""), seconds(facts.startMillis));
  Family end("ravlon_fleet_end_timestamp_seconds", "Time the latest fleet run ended.");
  end.add(withShard(""), seconds(facts.endMillis));
  Family took("ravlon_fleet_duration_seconds", "Duration of the latest fleet run.");
  took.add(withShard(""), seconds(facts.endMillis - facts.startMillis));
  Family attempt("ravlon_fleet_attempt",
                 "Attempt of the night of the latest fleet run: 1, or more for a run that "
                 "resumed the night's report.");
  attempt.add(withShard(""), std::to_string(facts.attempt));
  Family finished(kLastFinished,
                  "End of the last fleet run that went through its loads, kept from earlier "
                  "runs (0 when none did).");
  finished.add(withShard(""),
               ranItsLoads(facts) ? seconds(facts.endMillis) : facts.earlierFinished);

  return runOutcome.text() + exitCode.text() + stopped.text() + terminals.text() + active.text() +
         start.text() + end.text() + took.text() + finished.text() + attempt.text();
}

// Returns true when `line` is a sample as this file writes them: a name,
// labels whose values are quoted and escaped, and a plain decimal value.
bool isSampleLine(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) != 0 ||
                             line[i] == '_' || line[i] == ':')) {
    ++i;
  }
  if (i == 0) return false;
  if (i < line.size() && line[i] == '{') {
    ++i;
    bool quoted = false;
    for (; i < line.size() && (quoted || line[i] != '}'); ++i) {
      if (quoted && line[i] == '\\') {
        ++i;
      } else if (line[i] == '"') {
        quoted = !quoted;
      } else if (!quoted && line[i] == '\n') {
        return false;
      }
    }
    if (i >= line.size()) return false;
    ++i;
  }
  return i < line.size() && line[i] == ' ' && isSampleValue(line.substr(i + 1));
}

// Returns the value (escaped) of the terminal label that opens the labels
// of a sample, `labels` being the sample after its name.
std::optional<std::string_view> terminalOf(std::string_view labels) {
  constexpr std::string_view head = "{terminal=\"";
  if (labels.substr(0, head.size()) != head) return std::nullopt;
  labels.remove_prefix(head.size());
  std::size_t i = 0;
  while (i < labels.size() && labels[i] != '"') i += labels[i] == '\\' ? 2 : 1;
  if (i >= labels.size()) return std::nullopt;
  return labels.substr(0, i);
}

}  // namespace

std::string readEarlierFinished(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::string_view name = kLastFinished;
    if (line.substr(0, name.size()) != name || !isSampleLine(line)) continue;
    line.remove_prefix(name.size());
    if (line.front() != ' ' && line.front() != '{') continue;
    return std::string(line.substr(line.rfind(' ') + 1));
  }
  return "0";
}

std::string metricsText(const std::vector<TerminalOutcome>& outcomes, const FleetRunFacts& facts,
                        const EarlierSuccesses& earlier, const std::vector<std::string>& kept) {
  // Some megabytes at 20,000 terminals: reserved at a bound of its size
  // (pages never written cost no memory) and written once.
  std::size_t bound = 1 << 16;
  for (const TerminalOutcome& o : outcomes) bound += 6 * (2 * o.name.size() + 192);
  for (const std::string& name : kept) bound += 2 * name.size() + 192;
  std::string text;
  text.reserve(bound);
  FamilyPass success(kLastSuccess, kLastSuccessHelp, text);
  FamilyPass outcome("ravlon_fleet_terminal_last_outcome",
                     "Outcome of the terminal's try in the latest fleet run (1 for the outcome "
                     "labelled).",
                     text);
  FamilyPass rowStatus(
      "ravlon_fleet_terminal_last_row_status",
      "Load status of the terminal's row after its last try (TrmDst; 0 when none).", text);
  FamilyPass exitCode(
      "ravlon_fleet_terminal_last_exit_code",
      "Exit code of the terminal's last ravlon-load (128 + N when ended by signal N).", text);
  FamilyPass duration("ravlon_fleet_terminal_last_duration_seconds",
                      "Duration of the terminal's last try.", text);
  FamilyPass lasting("ravlon_fleet_terminal_last_failure_lasting",
                     "1 when the terminal's last try failed for a cause that another try cannot "
                     "mend, otherwise 0.",
                     text);

  std::unordered_set<std::string> written;
  for (FamilyPass* family : {&success, &outcome, &rowStatus, &exitCode, &duration, &lasting}) {
    family->begin();
    for (const TerminalOutcome& o : outcomes) {
      const std::string terminal = terminalLabel(o.name);
      const std::string labels = "terminal=\"" + terminal + "\"";
      const char* name = outcomeName(o);
      if (outcome.active()) outcome.add(labels + "," + label("outcome", name), "1");
      const LoadTry& load = o.last;
      // A load of an earlier attempt whose line gave no start keeps the time
      // of the earlier metrics file.
      const bool timeKnown = !o.fromEarlierAttempt || load.startMillis != 0;
      if (success.active() && std::strcmp(name, kOutcomeLoaded) == 0 && timeKnown) {
        success.add(labels, seconds(load.startMillis + load.durationMillis));
        if (!kept.empty()) written.insert(terminal);
      }
      if (o.tries == 0 || o.leftRunning) continue;
      duration.add(labels, seconds(load.durationMillis));
      const bool failedForGood = o.judgement.verdict != Verdict::kLoaded && !o.judgement.passing;
      lasting.add(labels, failedForGood ? "1" : "0");
      if (load.startError != 0) continue;
      exitCode.add(labels, std::to_string(load.exited ? load.exitCode : 128 + load.signal));
      if (load.after.queryStatus == 0 && load.after.found) {
        rowStatus.add(labels, std::to_string(load.after.loadStatus.value_or(0)));
      }
    }
    if (family == &success) {
      // Earlier successes of the selection that this run did not load; a
      // terminal that never loaded counts from the epoch.
      for (const std::string& name : kept) {
        const std::string terminal = terminalLabel(name);
        if (written.count(terminal) != 0) continue;
        const auto found = earlier.find(terminal);
        success.add("terminal=\"" + terminal + "\"", found == earlier.end() ? "0" : found->second);
        written.insert(terminal);
      }
    }
    family->end();
  }
  text += runSeriesText(outcomes, facts);
  return text;
}

std::string stoppedMetricsText(const FleetRunFacts& facts, std::string_view earlierText,
                               const std::vector<std::string>* selection) {
  std::unordered_set<std::string> wanted;
  if (selection != nullptr) {
    for (const std::string& name : *selection) wanted.insert(terminalLabel(name));
  }
  // The carried lines by family, in the order the earlier file had them.
  std::vector<std::pair<std::string, std::string>> families;
  const auto family = [&](std::string_view name) -> std::string& {
    for (auto& [known, text] : families) {
      if (known == name) return text;
    }
    return families.emplace_back(std::string(name), std::string()).second;
  };
  std::unordered_set<std::string> succeeded;
  const std::string_view prefix = kTerminalPrefix;
  while (!earlierText.empty()) {
    const std::size_t end = earlierText.find('\n');
    const std::string_view line = earlierText.substr(0, end);
    earlierText.remove_prefix(end == std::string_view::npos ? earlierText.size() : end + 1);
    std::string_view name = line;
    if (name.substr(0, 7) == "# HELP " || name.substr(0, 7) == "# TYPE ") {
      name.remove_prefix(7);
      name = name.substr(0, name.find(' '));
    } else if (isSampleLine(line)) {
      name = name.substr(0, name.find_first_of("{ "));
      if (selection != nullptr) {
        const std::optional<std::string_view> terminal = terminalOf(line.substr(name.size()));
        if (!terminal || wanted.count(std::string(*terminal)) == 0) continue;
        if (name == kLastSuccess) succeeded.insert(std::string(*terminal));
      }
    } else {
      continue;
    }
    if (name.substr(0, prefix.size()) != prefix) continue;
    std::string& text = family(name);
    text.append(line);
    text += '\n';
  }
  // A terminal of the selection new to the file has never loaded.
  if (selection != nullptr) {
    std::string* success = nullptr;
    for (const std::string& name : *selection) {
      const std::string terminal = terminalLabel(name);
      if (!succeeded.insert(terminal).second) continue;
      if (success == nullptr) {
        success = &family(kLastSuccess);
        if (success->empty()) *success = Family(kLastSuccess, kLastSuccessHelp).text();
      }
      *success += std::string(kLastSuccess) + "{terminal=\"" + terminal + "\"} 0\n";
    }
  }
  std::string text;
  for (const auto& [name, lines] : families) text += lines;
  return text + runSeriesText({}, facts);
}

Status MetricsFile::open(const std::string& path, std::size_t limit, std::string& earlier) {
  earlier.clear();
  Status status = target_.resolve(path);
  if (status.ok()) status = target_.read(limit, earlier);
  if (!status.ok()) {
    earlier.clear();
    if (status.file() == FileStatus::kTooBig)
      return Status::failed("larger than " + limitText(limit));
    return status;
  }
  const std::string& resolved = target_.path();
  const std::string folder = resolved.substr(0, std::max<std::size_t>(resolved.rfind('/'), 1));
  if (checkAccess(folder, kMayWrite) != FileStatus::kOk) {
    return Status::failed("its folder " + folder + " is not writable: " + lastFileError());
  }
  // A fleet that is still writing holds its temporary file locked: only
  // those of fleets that were killed go.
  target_.removeLeftovers();
  return Status::done();
}

Status MetricsFile::write(std::string_view text) {
  // The collector may run as another user: the file is readable by all, as
  // a metrics file is meant to be.
  return target_.publish(text, 0644);
}

}  // namespace ravlon::fleet
