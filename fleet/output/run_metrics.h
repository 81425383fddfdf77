// The fleet's metrics file as the run learns what to put into it: opened
// when the run starts, written once on whichever way the run ends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/status.h"
#include "fleet/output/metrics.h"
#include "fleet/schedule/runner.h"

namespace ravlon::fleet {

// The checks that can end a run before its first load, as the metrics name
// them.
inline constexpr const char* kCheckSignalHandling = "signal handling";
inline constexpr const char* kCheckUserName = "user name";
inline constexpr const char* kCheckLoadProgram = "load program";
inline constexpr const char* kCheckSecrets = "secrets";
inline constexpr const char* kCheckSettings = "settings";
inline constexpr const char* kCheckDatabase = "database";
inline constexpr const char* kCheckTerminalList = "terminal list";
inline constexpr const char* kCheckTerminalTable = "terminal table";
inline constexpr const char* kCheckShard = "shard";
inline constexpr const char* kCheckResume = "resume";
inline constexpr const char* kCheckLongestFirst = "longest-first";
inline constexpr const char* kCheckDefinitionFile = "definition file";
inline constexpr const char* kCheckCanary = "canary";
inline constexpr const char* kCheckReportFile = "report file";
// A stop signal came before the first load.
inline constexpr const char* kCheckSignal = "signal";

class RunMetrics {
 public:
  // Starts the account of a run that started at `startMillis` (wall clock);
  // what goes wrong with the file is said on `errors`.
  RunMetrics(int64_t startMillis, std::FILE* errors);

  // Returns done once the metrics file at `path` is resolved and the
  // earlier one read (MetricsFile::open); until then nothing is written.
  Status open(const std::string& path, std::size_t limit);
  // Labels the fleet's series with the share `index` of `count`.
  void setShard(uint32_t index, uint32_t count);
  // Records the run's selection, before anything was left out of it: the
  // terminals whose series the file holds from now on.
  void setSelection(const std::vector<std::string>& selection);
  // Records the attempt of the night this run is.
  void setAttempt(int attempt) { facts_.attempt = attempt; }

  // Writes the file of a run that `check` ended before its first load with
  // `exitCode`; returns `exitCode`.
  int stopped(const char* check, int exitCode);
  // Writes the file of a run whose terminals ended as `outcomes` and that
  // ends with `exitCode`; `stopSignal` is the signal that stopped it, 0 for
  // none. Returns `exitCode`.
  int finished(const std::vector<TerminalOutcome>& outcomes, int exitCode, int stopSignal);

 private:
  // Writes `text` as the file, once; says on `errors_` when it cannot.
  void write(const std::string& text);

  std::FILE* errors_;
  bool opened_ = false;
  bool selectionKnown_ = false;
  std::string path_;
  std::string earlierText_;
  std::vector<std::string> selection_;
  FleetRunFacts facts_;
  MetricsFile file_;
};

}  // namespace ravlon::fleet
