#include "fleet/cli/options.h"

#include <sched.h>

#include <algorithm>
#include <optional>

#include "base/command_line.h"
#include "base/text.h"
#include "fleet/output/metrics.h"

namespace ravlon::fleet {
namespace {

// Returns true when `text` is "I/N" with 1 <= I <= N.
bool readShard(const std::string& text, uint32_t& index, uint32_t& count) {
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  auto i = readNumber(text.substr(0, slash), 1, UINT32_MAX);
  auto n = readNumber(text.substr(slash + 1), 1, UINT32_MAX);
  if (!i || !n || *i > *n) return false;
  index = static_cast<uint32_t>(*i);
  count = static_cast<uint32_t>(*n);
  return true;
}

bool isMode(std::string mode) {
  upperCase(mode);
  return mode == "*GEN" || mode == "*STO";
}

}  // namespace

Status parseFleetOptions(const std::vector<std::string>& args, FleetOptions& options) {
  std::string error;
  std::vector<std::string> operands;
  bool optionsEnd = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    const OptionArgument split = splitOption(arg);
    std::string name = split.name;
    std::optional<std::string> attached = split.attached;
    if (!attached && arg.rfind("-j", 0) == 0 && arg.size() > 2) {
      name = "-j";  // -j8, as make takes it
      attached = arg.substr(2);
    }
    // Returns the option's value, or nothing (with `error` set) when missing.
    auto value = [&]() -> std::optional<std::string> {
      if (attached) return attached;
      if (i + 1 >= args.size()) {
        error = "option " + name + " needs a value";
        return std::nullopt;
      }
      return args[++i];
    };
    auto number = [&](int64_t low, int64_t high) -> std::optional<int64_t> {
      auto text = value();
      if (!text) return std::nullopt;
      auto n = readNumber(*text, low, high);
      if (!n) {
        error = "option " + name + ": not a number from " + std::to_string(low) + " to " +
                std::to_string(high) + ": " + *text;
      }
      return n;
    };
    auto flag = [&](bool& out) {
      if (attached) {
        error = "option " + name + " takes no value";
        return false;
      }
      out = true;
      return true;
    };
    bool ok = true;
    if (name == "--help" || name == "-h") {
      ok = flag(options.help);
    } else if (name == "--version") {
      ok = flag(options.version);
    } else if (name == "--all") {
      ok = flag(options.all);
    } else if (name == "--preview") {
      ok = flag(options.preview);
    } else if (name == "--strict") {
      ok = flag(options.strict);
    } else if (name == "--jobs" || name == "-j") {
      auto n = number(1, kMaxJobs);
      if (!n && error.find("not a number") != std::string::npos) {
        error += " (each load holds a database session; at most " + std::to_string(kMaxJobs) +
                 " at once)";
      }
      ok = n.has_value();
      if (ok) options.jobs = static_cast<int>(*n);
    } else if (name == "--retry") {
      auto n = number(0, 100);
      ok = n.has_value();
      if (ok) options.retries = static_cast<int>(*n);
    } else if (name == "--give-up-after") {
      auto n = number(1, 1000);
      ok = n.has_value();
      if (ok) options.giveUpAfter = static_cast<int>(*n);
    } else if (name == "--kill-after") {
      auto n = number(1, 3600);
      ok = n.has_value();
      if (ok) options.killAfterSeconds = static_cast<int>(*n);
    } else if (name == "--sessions") {
      auto n = number(0, kMaxJobs);
      ok = n.has_value();
      if (ok) options.sessions = static_cast<int>(*n);
    } else if (name == "--retry-pause") {
      auto n = number(0, 86400);
      ok = n.has_value();
      if (ok) options.retryPauseSeconds = static_cast<int>(*n);
    } else if (name == "--shard") {
      auto text = value();
      ok = text.has_value();
      if (ok && *text == "auto") {
        options.shardAuto = true;
      } else if (ok && text->rfind("auto/", 0) == 0) {
        const auto n = readNumber(text->substr(5), 1, UINT32_MAX);
        options.shardAuto = n.has_value();
        if (n) options.shardCount = static_cast<uint32_t>(*n);
        if (!n) error = "option --shard: expected auto/N with N from 1, got: " + *text;
        ok = n.has_value();
      } else if (ok && !readShard(*text, options.shardIndex, options.shardCount)) {
        error = "option --shard: expected I/N with 1 <= I <= N, auto or auto/N, got: " + *text;
        ok = false;
      }
    } else if (name == "--from" || name == "--resume" || name == "--longest-first") {
      auto text = value();
      ok = text.has_value();
      if (ok && text->empty()) {
        error = "option " + name + " needs a non-empty value";
        ok = false;
      }
      if (ok) {
        (name == "--from"     ? options.fromFiles
         : name == "--resume" ? options.resumePaths
                              : options.longestFirstPaths)
            .push_back(*text);
      }
    } else if (name == "--canary") {
      auto n = number(1, 1000000);
      ok = n.has_value();
      if (ok) options.canary = static_cast<std::size_t>(*n);
    } else if (name == "--canary-from") {
      auto text = value();
      ok = text.has_value();
      if (ok && text->empty()) {
        error = "option --canary-from needs a non-empty value";
        ok = false;
      }
      if (ok) options.canaryFrom = *text;
    } else if (name == "--max-failed") {
      auto text = value();
      ok = text.has_value();
      if (ok) {
        const bool percent = !text->empty() && text->back() == '%';
        const auto n = readNumber(percent ? text->substr(0, text->size() - 1) : *text, 0,
                                  percent ? 100 : 1000000);
        if (!n) {
          error =
              "option --max-failed: expected a number of terminals (0 to 1000000) or a "
              "percentage (0% to 100%), got: " +
              *text;
          ok = false;
        } else if (percent) {
          options.maxFailedPercent = static_cast<int>(*n);
          options.maxFailed.reset();
        } else {
          options.maxFailed = static_cast<std::size_t>(*n);
          options.maxFailedPercent.reset();
        }
      }
    } else if (name == "--metrics") {
      auto text = value();
      ok = text.has_value();
      if (ok) {
        if (const Status fits = checkMetricsPath(*text); !fits.ok()) {
          error = "option --metrics: " + fits.reason() + ": " + *text;
          ok = false;
        }
      }
      if (ok) options.metricsPath = *text;
    } else if (name == "--report" || name == "--load" || name == "--user") {
      auto text = value();
      ok = text.has_value();
      if (ok && text->empty()) {
        error = "option " + name + " needs a non-empty value";
        ok = false;
      }
      if (ok) {
        (name == "--report" ? options.reportPath
         : name == "--load" ? options.loadPath
                            : options.user) = *text;
      }
    } else {
      error = "unknown option: " + arg;
      ok = false;
    }
    if (!ok) return Status::failed(error);
  }
  if (options.help || options.version) return Status::done();
  if (operands.empty()) return Status::failed("the mode is missing (*GEN or *STO)");
  options.mode = operands.front();
  if (!isMode(options.mode)) {
    return Status::failed("unknown mode: " + options.mode +
                          " (*GEN or *STO; quote it in a shell: '*STO')");
  }
  options.terminals.assign(operands.begin() + 1, operands.end());
  for (const std::string& name : options.terminals) {
    if (name.empty()) return Status::failed("an empty terminal name");
  }
  if (options.canary > 0 && !options.canaryFrom.empty()) {
    return Status::failed(
        "--canary N takes the first N terminals, --canary-from FILE the terminals it names: "
        "give one of them");
  }
  if (options.all && (!options.terminals.empty() || !options.fromFiles.empty())) {
    return Status::failed("--all takes every terminal of the terminal table: name no others");
  }
  return Status::done();
}

int defaultJobs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int cpus = 1;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  return std::clamp(cpus, 1, kDefaultJobsLimit);
}

const char* fleetUsageText() {
  return "usage: ravlon-fleet [options] MODE [TERMINAL...]\n"
         "       ravlon-fleet page --output PAGE.html [--metrics FILE.prom] REPORT...\n"
         "Loads many terminals of the installation, one ravlon-load per terminal,\n"
         "several at once. Run it from the installation's working directory, as\n"
         "ravlon-load. MODE is *GEN or *STO (quote it in a shell).\n"
         "\n"
         "terminals (a name given twice is loaded once):\n"
         "  TERMINAL...           the terminals named\n"
         "  --from FILE           one name a line, '-' for standard input; blank\n"
         "                        lines and lines starting with '#' are skipped\n"
         "  --all                 every terminal of the terminal table\n"
         "  --shard I/N           only the terminals of share I of N (I from 1)\n"
         "  --shard auto          the share of this task of a Slurm job array\n"
         "  --shard auto/N        share index + 1 of N, the index from Slurm's\n"
         "                        SLURM_ARRAY_TASK_ID or a Kubernetes Indexed Job's\n"
         "                        JOB_COMPLETION_INDEX\n"
         "  --resume REPORT       leave out the terminals that REPORT shows loaded\n"
         "                        (may be given more than once; a later line wins);\n"
         "                        the --report file itself: the night's one report,\n"
         "                        appended to by each attempt\n"
         "loads:\n"
         "  -j, --jobs N          at most N loads at once (1 to 1024; default: the\n"
         "                        number of CPUs, at most 16); fewer while the\n"
         "                        database turns loads away\n"
         "  --sessions N          the database sessions the loads may hold (default:\n"
         "                        asked from PostgreSQL; 0: not asked, for a pooler)\n"
         "  --retry K             try failed terminals again, up to K times, after\n"
         "                        the others\n"
         "  --retry-pause S       wait S seconds before the first round of retries,\n"
         "                        twice that before the next, up to 10 x S, each\n"
         "                        give or take 20 % (default 60)\n"
         "  --give-up-after N     a passing failure still there after N tries in all\n"
         "                        attempts of the night is lasting (exit 1)\n"
         "  --kill-after S        kill a load that has not ended S seconds after the\n"
         "                        fleet asked it to stop (default 25)\n"
         "  --longest-first REPORT  start the terminals whose loads took longest in\n"
         "                        REPORT first (those it gives no time for before\n"
         "                        them); may be given more than once, a later line\n"
         "                        wins\n"
         "  --canary N            load the first N terminals first, and the rest only\n"
         "                        when every one of them loaded\n"
         "  --canary-from FILE    the same with the terminals FILE names\n"
         "  --max-failed N|P%     start no further load once more than N terminals\n"
         "                        (or P% of those selected) failed for good\n"
         "  --strict              load nothing (exit 2) when the definition file has\n"
         "                        key lines the loads never read (*GEN)\n"
         "  --load PATH           the ravlon-load to run (default: the one beside\n"
         "                        ravlon-fleet)\n"
         "  --user NAME           the user recorded in the rows (default: the\n"
         "                        effective user)\n"
         "output:\n"
         "  --report FILE         every terminal's outcome as JSON lines (UTF-8)\n"
         "  --metrics FILE.prom   the run in Prometheus' text format, for\n"
         "                        node_exporter's textfile collector\n"
         "  --preview             print each terminal's entries as its load would\n"
         "                        send them, and load nothing\n"
         "  page ...              the HTML page of a night from its reports, loading\n"
         "                        nothing (ravlon-fleet page --help)\n"
         "  -h, --help            this text\n"
         "  --version             the version\n"
         "\n"
         "Exit status: 0 every terminal loaded, 1 any failed for good, 75 every\n"
         "failure may pass (try again later), 2 usage error, no terminal list or a\n"
         "definition file refused by --strict, 128 + N when ended by signal N.\n";
}

}  // namespace ravlon::fleet
