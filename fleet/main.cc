// ravlon-fleet: loads many terminals of one installation, one ravlon-load
// per terminal, several at once, with progress, summary and report.
//
//   ravlon-fleet [options] MODE [TERMINAL...]
//
// Exit status: 0 every terminal loaded, 1 any failed for good, 75 every
// failure may pass, 2 usage error or no terminal list, 128 + N when ended by
// signal N.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/run_log.h"
#include "base/secrets.h"
#include "base/shown_bytes.h"
#include "base/wipe.h"
#include "fleet/engine_shard.h"
#include "fleet/fleet_console.h"
#include "fleet/fleet_options.h"
#include "fleet/fleet_report.h"
#include "fleet/fleet_run.h"
#include "fleet/fleet_signals.h"
#include "fleet/fleet_text.h"
#include "fleet/installation_check.h"
#include "fleet/session_budget.h"
#include "fleet/terminal_list.h"
#include "fleet/terminal_table.h"
#include "settings/settings_file.h"
#include "version.h"

namespace {

using namespace ravlon;
using namespace ravlon::fleet;

constexpr int kUsageError = 2;
// Every failure may pass: sysexits' EX_TEMPFAIL, which engines requeue.
constexpr int kTryAgainLater = 75;
// A terminal list larger than this is no list.
constexpr std::size_t kListFileLimit = 64u << 20;

int refuse(const std::string& text) {
  std::fprintf(stderr, "ravlon-fleet: %s\n", text.c_str());
  return kUsageError;
}

// Reads the whole terminal list at `path` ("-": standard input) into
// `text`; a pipe or FIFO (as `--from <(command)` hands over) is read to its
// end.
Status readListFile(const std::string& path, std::string& text) {
  File file;
  FileStatus status = path == "-" ? openStandardInput(file) : openStream(path, file);
  if (status == FileStatus::kOk) status = readRest(file, kListFileLimit, text);
  switch (status) {
    case FileStatus::kOk:
      return Status::done();
    case FileStatus::kNotRegular:
      return Status::failed("not a file or pipe");
    case FileStatus::kTooBig:
      return Status::failed("larger than 64 MiB");
    default:
      return Status::failed(lastFileError());
  }
}

// Returns the ravlon-load beside this program's executable.
std::string loadBesideFleet() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "ravlon-load";
  std::string path(self, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + "ravlon-load";
}

std::string effectiveUserName() {
  // The effective user, not the login name: cron has no login.
  const passwd* entry = ::getpwuid(::geteuid());
  if (entry != nullptr && entry->pw_name != nullptr) return entry->pw_name;
  return std::to_string(::geteuid());
}

// Checks that the secret `variable` is set; the secret itself goes to
// `value` when asked for.
Status checkSecret(const char* variable, std::string* value) {
  SecretResult secret = readSecret(ProcessEnvironment(), variable);
  Status status = Status::done();
  if (secret.kind == SecretResult::Kind::kMissing) {
    status = Status::failed(std::string(variable) + " is not set (nor " + variable + "_FILE)");
  } else if (secret.kind == SecretResult::Kind::kRefusedFile) {
    status = Status::failed(secret.variable + " refused: " + secret.englishReason);
  } else if (value != nullptr) {
    *value = secret.value;
  }
  wipeSecret(secret.value);
  return status;
}

// Returns the loads at once: `jobs`, no more than the database has sessions
// left for (`sessions` when given, asked when -1, not checked when 0) and
// the open-file limit leaves room for; says on standard error what it cut.
int fitJobs(int jobs, int sessions, DbDriver& driver) {
  int64_t budget = sessions > 0 ? sessions : -1;
  if (sessions < 0 && askFreeSessions(driver, budget) != 0) budget = -1;  // not PostgreSQL
  if (budget >= 0 && jobs > budget) {
    const int64_t fitted = std::max<int64_t>(budget, 1);
    std::fprintf(stderr,
                 "ravlon-fleet: the database has %lld session%s left for the loads: running "
                 "%lld at once instead of %d\n",
                 static_cast<long long>(budget), budget == 1 ? "" : "s",
                 static_cast<long long>(fitted), jobs);
    jobs = static_cast<int>(fitted);
  }
  const OpenFileFit fit = fitJobsToOpenFiles(jobs);
  if (!fit.note.empty()) std::fprintf(stderr, "ravlon-fleet: %s\n", fit.note.c_str());
  return fit.jobs;
}

// Returns the fleet's exit code: 128 + the signal that stopped it; 0 when
// every terminal loaded; 75 (EX_TEMPFAIL) when every failure may pass, so
// that an engine can run the fleet again later; 1 for a lasting failure.
int exitCodeOf(const std::vector<TerminalOutcome>& outcomes, int stopSignal) {
  if (stopSignal != 0) return 128 + stopSignal;
  bool failed = false;
  for (const TerminalOutcome& outcome : outcomes) {
    if (outcome.judgement.verdict == Verdict::kLoaded) continue;
    if (!outcome.judgement.passing) return 1;
    failed = true;
  }
  return failed ? kTryAgainLater : 0;
}

int run(const std::vector<std::string>& args) {
  FleetOptions options;
  if (const Status parsed = parseFleetOptions(args, options); !parsed.ok()) {
    refuse(parsed.reason());
    std::fprintf(stderr, "(ravlon-fleet --help lists the options)\n");
    return kUsageError;
  }
  if (options.help) {
    std::fputs(fleetUsageText(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("ravlon-fleet %s\n", ravlon::kVersion);
    return 0;
  }

  // From here on a stop signal lets the fleet write its report and summary
  // (a signal before the first load starts none).
  if (!installFleetSignals()) return refuse("cannot set up the signal handling");

  FleetConfig config;
  config.mode = options.mode;
  config.jobs = options.jobs > 0 ? options.jobs : defaultJobs();
  config.retries = options.retries;
  config.retryPauseSeconds = options.retryPauseSeconds;
  config.killAfterSeconds = options.killAfterSeconds;
  // A fleet that is process 1 of its namespace (a container) takes its
  // loads with it when it ends: a second signal does not end it early.
  config.processOne = ::getpid() == 1;
  config.user = options.user.empty() ? effectiveUserName() : options.user;
  config.loadPath = options.loadPath.empty() ? loadBesideFleet() : options.loadPath;
  if (::access(config.loadPath.c_str(), X_OK) != 0) {
    return refuse("cannot run " + config.loadPath + ": " + std::strerror(errno));
  }

  // The loads need both secrets; the fleet itself reads the database with
  // the settings key, as ravlon-load does.
  std::string settingsKey;
  if (const Status found = checkSecret(kSettingsKeyVariable, &settingsKey); !found.ok()) {
    return refuse(found.reason());
  }
  if (const Status found = checkSecret(kTerminalPasswordVariable, nullptr); !found.ok()) {
    wipeSecret(settingsKey);
    return refuse(found.reason());
  }
  // The settings file and key are checked as ravlon-load finds them, so
  // that a wrong folder or key is named, not shown as a database status.
  std::string settingsFile;
  std::string note;
  if (const Status checked = checkSettingsFile(kSettingsPath, settingsKey, settingsFile, note);
      !checked.ok()) {
    wipeSecret(settingsKey);
    return refuse(checked.reason());
  }
  if (!note.empty()) std::fprintf(stderr, "ravlon-fleet: note: %s\n", note.c_str());
  std::unique_ptr<DbDriver> driver;
  const int32_t connected = openInstallationDatabase(settingsFile, settingsKey, driver);
  wipeSecret(settingsKey);
  if (connected != 0) {
    return refuse("cannot open the installation's database (settings file " +
                  escapedText({settingsFile}) + "): " + databaseStatusText(connected));
  }
  TerminalTable table(*driver);

  TerminalList list;
  for (const std::string& name : options.terminals) list.add(name);
  for (const std::string& path : options.fromFiles) {
    std::string text;
    if (const Status read = readListFile(path, text); !read.ok()) {
      return refuse("cannot read the terminal list " + path + ": " + read.reason());
    }
    if (const Status added = addListText(text, list); !added.ok()) {
      return refuse("terminal list " + path + ": " + added.reason());
    }
  }
  if (options.all) {
    std::vector<std::string> names;
    if (const int32_t r = table.listNames(names); r != 0) {
      return refuse("cannot read the terminal table: " + databaseStatusText(r));
    }
    for (const std::string& name : names) list.add(name);
  }
  std::vector<std::string> names = list.names();
  if (options.shardAuto) {
    const Status found = shardFromEngine(ProcessEnvironment(), options.shardCount,
                                         options.shardIndex, options.shardCount);
    if (!found.ok()) return refuse(found.reason());
  }
  if (options.shardCount > 0) names = shareOfList(names, options.shardIndex, options.shardCount);
  config.jobs = fitJobs(config.jobs, options.sessions, *driver);

  ReportFile report;
  if (!options.reportPath.empty()) {
    if (const Status opened = report.open(options.reportPath); !opened.ok()) {
      return refuse("cannot write the report " + options.reportPath + ": " + opened.reason());
    }
  }
  // The run log writes nothing and says nothing when it cannot be written:
  // the fleet says it once, before the first load, and loads all the same.
  if (const Status log = checkRunLog(kLogPath); !log.ok()) {
    std::fprintf(stderr, "ravlon-fleet: warning: %s\n", log.reason().c_str());
  }
  ConsoleObserver observer(stdout, ::isatty(2) ? stderr : nullptr, &report);
  std::vector<TerminalOutcome> outcomes;
  const int stopSignal = runFleet(config, names, table, observer, outcomes);
  observer.endProgress();
  std::fputs(summaryText(outcomes, stopSignal, observer.elapsedMillis()).c_str(), stdout);
  if (!observer.reportWritten()) {
    std::fprintf(stderr, "ravlon-fleet: the report %s could not be written whole\n",
                 options.reportPath.c_str());
  }
  std::fflush(stdout);
  // A second signal that ended the run early gives the exit code, as it
  // would had it ended the process.
  const bool abandoned = std::any_of(outcomes.begin(), outcomes.end(),
                                     [](const TerminalOutcome& o) { return o.leftRunning; });
  return exitCodeOf(outcomes, abandoned ? secondStopSignal() : stopSignal);
}

}  // namespace

int main(int argc, char** argv) {
  // The fleet holds the installation's secrets, as ravlon-load does: no core
  // dump and no other user's debugger may read them.
  ravlon::preventCoreDumps();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return run(args);
}
