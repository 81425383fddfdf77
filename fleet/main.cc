// ravlon-fleet: loads many terminals of one installation, one ravlon-load
// per terminal, several at once, with progress, summary and report.
//
//   ravlon-fleet [options] MODE [TERMINAL...]
//
// Exit status: 0 every terminal loaded, 1 any failed, 2 usage error or no
// terminal list, 128 + N when ended by signal N.
#include <pwd.h>
#include <unistd.h>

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
#include "fleet/fleet_console.h"
#include "fleet/fleet_options.h"
#include "fleet/fleet_report.h"
#include "fleet/fleet_run.h"
#include "fleet/fleet_text.h"
#include "fleet/installation_check.h"
#include "fleet/terminal_list.h"
#include "fleet/terminal_table.h"
#include "settings/settings_file.h"
#include "version.h"

namespace {

using namespace ravlon;
using namespace ravlon::fleet;

constexpr int kUsageError = 2;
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

  FleetConfig config;
  config.mode = options.mode;
  config.jobs = options.jobs > 0 ? options.jobs : defaultJobs();
  config.retries = options.retries;
  config.retryPauseSeconds = options.retryPauseSeconds;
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
  if (options.shardCount > 0) names = shareOfList(names, options.shardIndex, options.shardCount);

  ReportFile report;
  if (!options.reportPath.empty()) {
    if (const Status opened = report.open(options.reportPath); !opened.ok()) {
      return refuse("cannot write the report " + options.reportPath + ": " + opened.reason());
    }
  }
  if (!installFleetSignals()) return refuse("cannot set up the signal handling");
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
  if (stopSignal != 0) return 128 + stopSignal;
  for (const TerminalOutcome& outcome : outcomes) {
    if (outcome.judgement.verdict != Verdict::kLoaded) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The fleet holds the installation's secrets, as ravlon-load does: no core
  // dump and no other user's debugger may read them.
  ravlon::preventCoreDumps();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return run(args);
}
