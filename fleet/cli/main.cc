// ravlon-fleet: loads many terminals of one installation, one ravlon-load
// per terminal, several at once, with progress, summary and report.
//
//   ravlon-fleet [options] MODE [TERMINAL...]
//
// Exit status: 0 every terminal loaded, 1 any failed for good, 75 every
// failure may pass (the database turning the fleet away for a while among
// them), 2 usage error or no terminal list, 128 + N when ended by signal N.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/secrets.h"
#include "base/shown_bytes.h"
#include "base/text.h"
#include "fleet/cli/options.h"
#include "fleet/cli/page_command.h"
#include "fleet/input/engine_shard.h"
#include "fleet/input/installation_check.h"
#include "fleet/input/named_file.h"
#include "fleet/input/resume_report.h"
#include "fleet/input/terminal_list.h"
#include "fleet/input/terminal_table.h"
#include "fleet/output/console.h"
#include "fleet/output/metrics.h"
#include "fleet/output/report.h"
#include "fleet/output/run_metrics.h"
#include "fleet/preview/preview.h"
#include "fleet/preview/preview_run.h"
#include "fleet/schedule/load_outcome.h"
#include "fleet/schedule/longest_first.h"
#include "fleet/schedule/night.h"
#include "fleet/schedule/own_session.h"
#include "fleet/schedule/rollout.h"
#include "fleet/schedule/runner.h"
#include "fleet/schedule/session_budget.h"
#include "fleet/schedule/signals.h"
#include "fleet/words/database_causes.h"
#include "fleet/words/text.h"
#include "load/name_argument.h"
#include "load/run_log.h"
#include "load/run_state.h"
#include "settings/settings_file.h"
#include "version.h"

namespace {

using namespace ravlon;
using namespace ravlon::fleet;

constexpr int kUsageError = 2;
// A terminal list larger than this is no list.
constexpr std::size_t kListFileLimit = 64u << 20;

// Returns done when the load takes `user` as its user name, otherwise why
// it refuses it (exit 91).
Status checkUserName(const std::string& user) {
  std::string taken;
  switch (takeNameArgument(user, kUserNameChars, taken)) {
    case NameRefusal::kNone:
      return Status::done();
    case NameRefusal::kNotLatin1:
      return Status::failed("it holds a character outside Latin-1");
    case NameRefusal::kTooLong:
      return Status::failed("it is longer than " + std::to_string(kUserNameChars) + " characters");
    case NameRefusal::kControlCharacter:
      return Status::failed("it holds a control character");
  }
  return Status::done();
}

int refuse(const std::string& text) {
  std::fprintf(stderr, "ravlon-fleet: %s\n", text.c_str());
  return kUsageError;
}

// Says on standard error why the database could not be read before the
// first load: `what`, the status and its words. Returns 75 when the status
// may pass by trying later (a server starting up, too many sessions), so
// that an engine runs the fleet again; otherwise 2.
int refuseDatabase(const std::string& what, int32_t status) {
  const std::string text = what + ": " + databaseStatusText(status);
  if (!isPassingDatabaseStatus(status)) return refuse(text);
  std::fprintf(stderr, "ravlon-fleet: %s; this may pass, try again later\n", text.c_str());
  return 75;  // sysexits' EX_TEMPFAIL, as when every failure may pass
}

// Returns the ravlon-load beside this program's executable.
std::string loadBesideFleet() {
  const std::string path = executablePath();
  if (path.empty()) return "ravlon-load";
  return path.substr(0, path.rfind('/') + 1) + "ravlon-load";
}

// Returns done with the durations of the reports that --longest-first
// names, otherwise why they cannot be taken.
Status readLongestFirst(const FleetOptions& options, EarlierDurations& durations) {
  for (const std::string& path : options.longestFirstPaths) {
    if (!options.reportPath.empty() && sameFile(path, options.reportPath)) {
      return Status::failed("--longest-first and --report name the same file " + path +
                            ": the new report would empty the one read");
    }
    std::string text;
    if (const Status read = readNamedFile(path, kListFileLimit, text); !read.ok()) {
      return Status::failed("cannot read the report " + path + ": " + read.reason());
    }
    std::string note;
    if (const Status taken = durations.read(text, note); !taken.ok()) {
      return Status::failed("report " + path + ", " + taken.reason() + ": nothing is loaded");
    }
    if (!note.empty())
      std::fprintf(stderr, "ravlon-fleet: report %s, %s\n", path.c_str(), note.c_str());
  }
  return Status::done();
}

// Returns done with `names` less the terminals that the reports of
// `options` show as loaded, and what the reports say in `reports`;
// otherwise why the reports cannot be taken. A report that is the
// `--report` file itself is opened in `report` for appending, locked, and
// read from there.
Status leaveOutLoaded(const FleetOptions& options, ReportFile& report, ResumeOutcomes& reports,
                      std::vector<std::string>& names) {
  for (const std::string& path : options.resumePaths) {
    const bool night = !options.reportPath.empty() && sameFile(path, options.reportPath);
    std::string text;
    if (night && report.isOpen()) continue;  // named twice: read once
    if (night) {
      if (const Status opened = report.openForAppending(options.reportPath, kListFileLimit, text);
          !opened.ok()) {
        return Status::failed("cannot write the report " + options.reportPath + ": " +
                              opened.reason());
      }
    } else if (const Status read = readNamedFile(path, kListFileLimit, text); !read.ok()) {
      return Status::failed("cannot read the report " + path + ": " + read.reason());
    }
    std::string note;
    if (const Status taken = reports.read(text, note); !taken.ok()) {
      return Status::failed("report " + path + ", " + taken.reason() + ": nothing is loaded");
    }
    // The line cut short goes before this fleet appends its own.
    if (night && !note.empty()) note = note.substr(0, note.rfind(": ")) + ": cut off";
    if (!note.empty())
      std::fprintf(stderr, "ravlon-fleet: report %s, %s\n", path.c_str(), note.c_str());
  }
  const std::size_t before = names.size();
  names = namesToResume(names, reports);
  std::fprintf(stderr, "ravlon-fleet: %zu of %zu terminals left out, loaded by the reports\n",
               before - names.size(), before);
  return Status::done();
}

std::string effectiveUserName() {
  // The effective user, not the login name: cron has no login.
  const passwd* entry = ::getpwuid(::geteuid());
  if (entry != nullptr && entry->pw_name != nullptr) return entry->pw_name;
  return std::to_string(::geteuid());
}

// Checks that the secret `variable` is set; the secret itself goes to
// `value` when asked for.
Status checkSecret(const char* variable, Secret* value) {
  SecretResult secret = readSecret(ProcessEnvironment(), variable);
  Status status = Status::done();
  if (secret.kind == SecretResult::Kind::kMissing) {
    status = Status::failed(std::string(variable) + " is not set (nor " + variable + "_FILE)");
  } else if (secret.kind == SecretResult::Kind::kRefusedFile) {
    status = Status::failed(secret.variable + " refused: " + secret.englishReason);
  } else if (value != nullptr) {
    *value = std::move(secret.value);
  }
  return status;
}

// Returns true for the mode "*GEN" in any case, whose entries the
// definition file defines.
bool isGeneralMode(std::string mode) {
  upperCase(mode);
  return mode == "*GEN";
}

// Prints each terminal's entries as its load would send them, in list order,
// previewed on up to `sessions` sessions at once (`session` and more with its
// settings); returns 0 when every terminal was previewed and no entry would
// be refused, otherwise 1.
int previewFleet(const std::vector<std::string>& names, OwnSession& session, int sessions,
                 const std::string& mode, const std::string& dbSystem) {
  const std::shared_ptr<const PreviewDefinition> definition = readPreviewDefinition(mode, dbSystem);
  for (const std::string& line : definition->unread) {
    std::fprintf(stderr, "ravlon-fleet: warning: %s\n", line.c_str());
  }
  const PreviewTotals totals = previewInOrder(
      names, definition, session, static_cast<std::size_t>(sessions),
      [&]() -> std::unique_ptr<DbDriver> {
        std::unique_ptr<OwnSession> more = session.another();
        if (more->open() != 0) return nullptr;
        return more;
      },
      [](const std::string& lines) { std::fputs(lines.c_str(), stdout); });
  std::fflush(stdout);
  std::fprintf(stderr,
               "ravlon-fleet: %zu terminals previewed, %zu of them with entries that "
               "would all be sent%s\n",
               totals.previewed, totals.clean,
               definition->unread.empty() ? ""
                                          : " as defined (the definition file has key lines "
                                            "the loads never read)");
  return totals.clean == names.size() ? 0 : 1;
}

// Returns the status of `read` on `session`; a read that finds the session
// lost for a while is tried once more on the session opened again.
template <typename Read>
int32_t readOrReopen(OwnSession& session, Read read) {
  int32_t r = read();
  if (r != 0 && isPassingDatabaseStatus(r) && session.reopen() == 0) r = read();
  return r;
}

// Returns done once the metrics file of `options` is resolved and the
// earlier one read into `metrics`, otherwise why the fleet may not write it.
Status openMetrics(const FleetOptions& options, RunMetrics& metrics) {
  // The metrics file is replaced at the end: it must be no report.
  std::vector<std::string> reports = options.resumePaths;
  reports.insert(reports.end(), options.longestFirstPaths.begin(), options.longestFirstPaths.end());
  if (!options.reportPath.empty()) reports.push_back(options.reportPath);
  for (const std::string& path : reports) {
    if (sameFile(path, options.metricsPath)) {
      return Status::failed("--metrics names the report " + path + ", which it would replace");
    }
  }
  if (const Status opened = metrics.open(options.metricsPath, kListFileLimit); !opened.ok()) {
    return Status::failed("cannot write the metrics file " + options.metricsPath + ": " +
                          opened.reason());
  }
  return Status::done();
}

// Returns the loads at once: `jobs`, no more than the database has sessions
// left for (`sessions` when given, asked when -1, not checked when 0) and
// the open-file limit leaves room for; says on standard error what it cut.
int fitJobs(int jobs, int sessions, OwnSession& session) {
  int64_t budget = sessions > 0 ? sessions : -1;
  if (sessions < 0 &&
      readOrReopen(session, [&] { return askFreeSessions(session, budget); }) != 0) {
    budget = -1;  // not PostgreSQL
  }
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

// What the steps of a run hand on to each other: the options, the loads'
// settings, the metrics file, and what the fleet opened and read before its
// first load.
struct FleetRun {
  FleetOptions options;
  FleetConfig config;
  // Written on every way out once the checks begin, with the check that
  // ended the run when one did.
  std::optional<RunMetrics> metrics;
  // The settings file that the checks found and its key, until the
  // session takes the key.
  std::string settingsFile;
  Secret settingsKey;
  std::unique_ptr<OwnSession> session;
  std::unique_ptr<TerminalTable> table;
  std::string dbSystem;
  // This fleet's share of the list, and what it loads of it: the share less
  // the terminals that the reports of --resume show as loaded.
  std::vector<std::string> selection;
  std::vector<std::string> names;
  // The report, and the earlier reports of --resume.
  ReportFile report;
  ResumeOutcomes reports;
  EarlierDurations durations;

  // Writes the metrics of a run that `check` ended before its first load;
  // returns `exitCode`.
  int stopped(const char* check, int exitCode) { return metrics->stopped(check, exitCode); }
};

// How the loads of the night ended.
struct NightEnd {
  RolloutPlan plan;
  RolloutResult result;
  std::vector<TerminalOutcome> outcomes;
  int64_t elapsedMillis = 0;
  bool reportWritten = true;
};

// Parses the command line into `fleet`, sets up the signals and the metrics
// file, and checks what every load needs: the user name, the load program,
// the secrets and the settings file. Returns the exit code when the run
// ends here.
std::optional<int> parseAndCheck(const std::vector<std::string>& args, FleetRun& fleet) {
  const FleetOptions& options = fleet.options;
  if (const Status parsed = parseFleetOptions(args, fleet.options); !parsed.ok()) {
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

  if (options.preview && (!options.reportPath.empty() || !options.metricsPath.empty())) {
    return refuse("--preview loads nothing: it writes neither a report nor metrics");
  }
  // From here on a stop signal lets the fleet write its report and summary
  // (a signal before the first load starts none).
  const bool signalsSet = installFleetSignals();
  RunMetrics& metrics = fleet.metrics.emplace(wallMillis(), stderr);
  if (!options.metricsPath.empty()) {
    if (const Status opened = openMetrics(options, metrics); !opened.ok()) {
      return refuse(opened.reason());
    }
  }
  if (!options.shardAuto) metrics.setShard(options.shardIndex, options.shardCount);
  if (!signalsSet) {
    return fleet.stopped(kCheckSignalHandling, refuse("cannot set up the signal handling"));
  }

  FleetConfig& config = fleet.config;
  config.mode = options.mode;
  config.jobs = options.jobs > 0 ? options.jobs : defaultJobs();
  config.retries = options.retries;
  config.retryPauseSeconds = options.retryPauseSeconds;
  config.killAfterSeconds = options.killAfterSeconds;
  // A fleet that is process 1 of its namespace (a container) takes its
  // loads with it when it ends: a second signal does not end it early.
  config.processOne = ::getpid() == 1;
  config.user = options.user.empty() ? effectiveUserName() : options.user;
  // Every load takes the user name as its first argument: one that the load
  // refuses (exit 91) would fail them all.
  if (const Status user = checkUserName(config.user); !user.ok()) {
    return fleet.stopped(kCheckUserName,
                         refuse("the user name " + shownName(config.user) +
                                " would be refused by every load: " + user.reason()));
  }
  config.loadPath = options.loadPath.empty() ? loadBesideFleet() : options.loadPath;
  if (!options.preview && checkAccess(config.loadPath, kMayRun) != FileStatus::kOk) {
    return fleet.stopped(kCheckLoadProgram,
                         refuse("cannot run " + config.loadPath + ": " + lastFileError()));
  }

  // The loads need both secrets; the fleet itself reads the database with
  // the settings key, as ravlon-load does.
  if (const Status found = checkSecret(kSettingsKeyVariable, &fleet.settingsKey); !found.ok()) {
    return fleet.stopped(kCheckSecrets, refuse(found.reason()));
  }
  if (const Status found = checkSecret(kTerminalPasswordVariable, nullptr);
      !found.ok() && !options.preview) {
    return fleet.stopped(kCheckSecrets, refuse(found.reason()));
  }
  // The settings file and key are checked as ravlon-load finds them, so
  // that a wrong folder or key is named, not shown as a database status.
  std::string note;
  if (const Status checked =
          checkSettingsFile(kSettingsPath, fleet.settingsKey.view(), fleet.settingsFile, note);
      !checked.ok()) {
    return fleet.stopped(kCheckSettings, refuse(checked.reason()));
  }
  if (!note.empty()) std::fprintf(stderr, "ravlon-fleet: note: %s\n", note.c_str());
  return std::nullopt;
}

// Opens the fleet's own session on the installation's database and reads
// what the fleet is to load: the terminal list (from the command line, the
// named files and the terminal table), this fleet's share of it, the
// earlier reports of --resume and --longest-first. Returns the exit code
// when the run ends here.
std::optional<int> openInputs(FleetRun& fleet) {
  FleetOptions& options = fleet.options;
  RunMetrics& metrics = *fleet.metrics;
  // The session keeps the key, to open itself again after a server restart.
  fleet.session = std::make_unique<OwnSession>(fleet.settingsFile, std::move(fleet.settingsKey));
  if (const int32_t connected = fleet.session->open(&fleet.dbSystem); connected != 0) {
    return fleet.stopped(kCheckDatabase,
                         refuseDatabase("cannot open the installation's database (settings file " +
                                            escapedText({fleet.settingsFile}) + ")",
                                        connected));
  }
  fleet.table = std::make_unique<TerminalTable>(*fleet.session);
  TerminalList list;
  for (const std::string& name : options.terminals) list.add(name);
  for (const std::string& path : options.fromFiles) {
    std::string text;
    if (const Status read = readNamedFile(path, kListFileLimit, text); !read.ok()) {
      return fleet.stopped(kCheckTerminalList,
                           refuse("cannot read the terminal list " + path + ": " + read.reason()));
    }
    if (const Status added = addListText(text, list); !added.ok()) {
      return fleet.stopped(kCheckTerminalList,
                           refuse("terminal list " + path + ": " + added.reason()));
    }
  }
  if (options.all) {
    std::vector<std::string> names;
    if (const int32_t r =
            readOrReopen(*fleet.session, [&] { return fleet.table->listNames(names); });
        r != 0) {
      return fleet.stopped(kCheckTerminalTable,
                           refuseDatabase("cannot read the terminal table", r));
    }
    for (const std::string& name : names) list.add(name);
  }
  std::vector<std::string>& names = fleet.names;
  names = list.names();
  if (options.shardAuto) {
    const Status found = shardFromEngine(ProcessEnvironment(), options.shardCount,
                                         options.shardIndex, options.shardCount);
    if (!found.ok()) return fleet.stopped(kCheckShard, refuse(found.reason()));
    metrics.setShard(options.shardIndex, options.shardCount);
  }
  if (options.shardCount > 0) names = shareOfList(names, options.shardIndex, options.shardCount);
  metrics.setSelection(names);
  fleet.selection = names;
  // The earlier reports are read before the new one is opened, which may
  // replace one of them; the report that --resume names itself is the
  // night's, opened here and appended to.
  if (!options.resumePaths.empty()) {
    if (const Status left = leaveOutLoaded(options, fleet.report, fleet.reports, names);
        !left.ok()) {
      return fleet.stopped(kCheckResume, refuse(left.reason()));
    }
  }
  FleetConfig& config = fleet.config;
  config.attempt = nightAttempt(fleet.reports, ProcessEnvironment());
  config.giveUpAfter = options.giveUpAfter;
  for (const std::string& name : names) {
    if (const ReportRecord* record = fleet.reports.last(name)) {
      config.earlierTries[name] = record->tries;
    }
  }
  metrics.setAttempt(config.attempt);
  if (!options.longestFirstPaths.empty()) {
    if (const Status read = readLongestFirst(options, fleet.durations); !read.ok()) {
      return fleet.stopped(kCheckLongestFirst, refuse(read.reason()));
    }
    config.durations = &fleet.durations;
  }
  return std::nullopt;
}

// Prints what each terminal's load would send; returns the exit code.
int previewSelection(FleetRun& fleet) {
  // A session for each terminal previewed at once, within the session
  // budget as the loads are.
  const int sessions = fitJobs(fleet.config.jobs, fleet.options.sessions, *fleet.session);
  return previewFleet(fleet.names, *fleet.session, sessions, fleet.options.mode, fleet.dbSystem);
}

// Checks the definition file, the canary and the report, then runs the
// loads of the night into `end`. Returns the exit code when a check ends
// the run before the first load.
std::optional<int> runNight(FleetRun& fleet, NightEnd& end) {
  const FleetOptions& options = fleet.options;
  FleetConfig& config = fleet.config;
  // A definition file whose lines the loads would pass over loads wrong
  // values quietly: each such line is named before the first load.
  if (const std::vector<std::string> unread = isGeneralMode(options.mode)
                                                  ? unreadDefinitionLines(".", fleet.dbSystem)
                                                  : std::vector<std::string>();
      !unread.empty()) {
    for (const std::string& line : unread) {
      std::fprintf(stderr, "ravlon-fleet: %s%s\n", options.strict ? "" : "warning: ", line.c_str());
    }
    if (options.strict) {
      return fleet.stopped(
          kCheckDefinitionFile,
          refuse("--strict: the definition file has " + std::to_string(unread.size()) +
                 " key line" + (unread.size() == 1 ? "" : "s") +
                 " the loads never read; nothing is loaded"));
    }
  }

  // The canary and the failure budget, both within this fleet's selection.
  std::vector<std::string> canaryNames;
  if (!options.canaryFrom.empty()) {
    std::string text;
    TerminalList canary;
    if (const Status read = readNamedFile(options.canaryFrom, kListFileLimit, text); !read.ok()) {
      return fleet.stopped(kCheckCanary, refuse("cannot read the canary list " +
                                                options.canaryFrom + ": " + read.reason()));
    }
    if (const Status added = addListText(text, canary); !added.ok()) {
      return fleet.stopped(kCheckCanary,
                           refuse("canary list " + options.canaryFrom + ": " + added.reason()));
    }
    canaryNames = canary.names();
  }
  if (const Status planned =
          planCanary(fleet.names, options.canary,
                     options.canaryFrom.empty() ? nullptr : &canaryNames, end.plan);
      !planned.ok()) {
    return fleet.stopped(kCheckCanary, refuse(planned.reason()));
  }
  config.maxFailed = failureBudget(fleet.names.size(), options.maxFailed, options.maxFailedPercent);
  config.jobs = fitJobs(config.jobs, options.sessions, *fleet.session);

  ReportFile& report = fleet.report;
  if (report.isOpen()) {
    bool cut = false;
    if (!report.cutTornLine(cut)) {
      return fleet.stopped(
          kCheckReportFile,
          refuse("cannot write the report " + options.reportPath +
                 ": its last line, cut short, cannot be cut off: " + std::strerror(errno)));
    }
  } else if (!options.reportPath.empty()) {
    if (const Status opened = report.open(options.reportPath); !opened.ok()) {
      return fleet.stopped(kCheckReportFile, refuse("cannot write the report " +
                                                    options.reportPath + ": " + opened.reason()));
    }
  }
  // The run log writes nothing and says nothing when it cannot be written:
  // the fleet says it once, before the first load, and loads all the same.
  if (const Status log = checkRunLog(kLogPath); !log.ok()) {
    std::fprintf(stderr, "ravlon-fleet: warning: %s\n", log.reason().c_str());
  } else if (const Status space = checkRunLogSpace(kLogPath); !space.ok()) {
    std::fprintf(stderr, "ravlon-fleet: warning: %s\n", space.reason().c_str());
  }
  ConsoleObserver observer(stdout, ::isatty(2) ? stderr : nullptr, &report);
  const auto started = std::chrono::steady_clock::now();
  end.result = runRollout(config, end.plan, *fleet.table, fleet.session.get(), observer,
                          end.outcomes, [&](const std::string& line) {
                            observer.endProgress();
                            std::fputs(line.c_str(), stdout);
                            std::fflush(stdout);
                          });
  observer.endProgress();
  end.elapsedMillis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
  end.reportWritten = observer.reportWritten();
  return std::nullopt;
}

// Writes the summary and the metrics of the night and returns its exit
// code. They speak for the whole night: the terminals an earlier attempt
// loaded count as loaded.
int reportNight(FleetRun& fleet, const NightEnd& end) {
  const int stopSignal = end.result.stopSignal;
  const std::vector<TerminalOutcome> night =
      wholeNight(fleet.selection, end.outcomes, fleet.reports);
  std::fputs(
      summaryText(night, stopSignal, end.elapsedMillis,
                  rolloutStopText(end.result, end.plan, end.outcomes, fleet.config.maxFailed) +
                      attemptText(fleet.config.attempt, night))
          .c_str(),
      stdout);
  fleet.metrics->finished(
      night, fleetExitCode(night, end.result, firstStopSignal(), secondStopSignal()), stopSignal);
  if (!end.reportWritten) {
    std::fprintf(stderr, "ravlon-fleet: the report %s could not be written whole\n",
                 fleet.options.reportPath.c_str());
  }
  std::fflush(stdout);
  // A stop signal after the last load ended found nothing to stop, but ends
  // the fleet with its code all the same, one that came after the metrics
  // were written too.
  if (stopSignal == 0 && firstStopSignal() != 0) {
    std::fprintf(stderr, "ravlon-fleet: stopped by %s after the last load had ended\n",
                 signalText(firstStopSignal()).c_str());
  }
  return fleetExitCode(night, end.result, firstStopSignal(), secondStopSignal());
}

// Runs the fleet in its four steps: the command line and the checks, the
// inputs, the night (or the preview), its summary.
int run(const std::vector<std::string>& args) {
  // "page" is no mode: the page of a night, made from reports alone.
  if (!args.empty() && args.front() == "page") {
    return runPageCommand(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  FleetRun fleet;
  if (const std::optional<int> ended = parseAndCheck(args, fleet)) return *ended;
  if (const std::optional<int> ended = openInputs(fleet)) return *ended;
  if (fleet.options.preview) return previewSelection(fleet);
  NightEnd end;
  if (const std::optional<int> ended = runNight(fleet, end)) return *ended;
  return reportNight(fleet, end);
}

}  // namespace

int main(int argc, char** argv) {
  // The fleet holds the installation's secrets, as ravlon-load does: no core
  // dump and no other user's debugger may read them.
  ravlon::preventCoreDumps();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return run(args);
}
