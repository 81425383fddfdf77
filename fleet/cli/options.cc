/*
 * Turns the arguments of ravlon-fleet into a FleetOptions and checks the rules that span more than
 * one option. parseFleetOptions builds a table whose rows point into the caller's struct, lets
 * readCommandLine fill them and collect the operands, and then takes the first operand as the mode
 * and the rest as terminal names. Options with a grammar of their own go through lambdas that
 * write to the same struct. The checks across options come after the whole line is read, so the
 * order in which options were typed does not affect them. The struct is written as reading goes
 * on, so a failed call can leave it partly filled.
 */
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
  // The split is at the first slash: "2/3" gives "2" and "3", and anything after a second slash
  // stays in the N part. The outputs are written only once both numbers have passed, so a refused
  // text such as "4/3" leaves `index` and `count` as they were.
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  // The upper bound of UINT32_MAX on both numbers is what keeps the casts to uint32_t below from
  // cutting anything off.
  auto i = readNumber(text.substr(0, slash), 1, UINT32_MAX);
  auto n = readNumber(text.substr(slash + 1), 1, UINT32_MAX);
  // The tests for a missing number must stay ahead of the comparison, which dereferences both.
  if (!i || !n || *i > *n) return false;
  index = static_cast<uint32_t>(*i);
  count = static_cast<uint32_t>(*n);
  return true;
}

// Takes its argument by value because it upper-cases it: the caller's text stays as typed. "*sto"
// is therefore accepted and stored in lower case, and code that compares FleetOptions::mode has to
// allow for that.
bool isMode(std::string mode) {
  upperCase(mode);
  return mode == "*GEN" || mode == "*STO";
}

}  // namespace

// Fields whose option is not given keep what the caller passed in, so a default-constructed struct
// supplies the defaults. With --help or --version the call succeeds without a mode, so a caller
// must look at those two flags before it relies on the other fields.
Status parseFleetOptions(const std::vector<std::string>& args, FleetOptions& options) {
  // The options whose value is read their own way.
  auto readShardOption = [&options](const std::string& text) {
    // The exact word is tried first, then the prefix "auto/", and what is left must be I/N.
    // "autox" matches neither of the first two and so gets the message about I/N.
    if (text == "auto") {
      options.shardAuto = true;
    } else if (text.rfind("auto/", 0) == 0) {
      // Position 5 is just after "auto/": "auto/4" is read as 4, while "auto/0" falls below the
      // minimum of 1 and is refused.
      const auto n = readNumber(text.substr(5), 1, UINT32_MAX);
      if (!n) return Status::failed("option --shard: expected auto/N with N from 1, got: " + text);
      // Set only after N has passed. The index is not touched here, as it is not known from the
      // command line.
      options.shardAuto = true;
      options.shardCount = static_cast<uint32_t>(*n);
    } else if (!readShard(text, options.shardIndex, options.shardCount)) {
      return Status::failed("option --shard: expected I/N with 1 <= I <= N, auto or auto/N, got: " +
                            text);
    }
    return Status::done();
  };
  // The last character picks both the unit and the upper bound: "10%" is read as 10 within 0 to
  // 100, "10" as 10 within 0 to 1000000. A lone "%" leaves no digits and is refused.
  auto readMaxFailed = [&options](const std::string& text) {
    // back() is undefined on an empty string, so the test for emptiness has to come first.
    const bool percent = !text.empty() && text.back() == '%';
    const auto n =
        readNumber(percent ? text.substr(0, text.size() - 1) : text, 0, percent ? 100 : 1000000);
    if (!n) {
      return Status::failed(
          "option --max-failed: expected a number of terminals (0 to 1000000) or a "
          "percentage (0% to 100%), got: " +
          text);
    }
    // Each branch clears the other field, so no more than one of the two limits is set after a
    // value is accepted. They are optionals because 0 is a real limit and differs from no limit at
    // all.
    if (percent) {
      options.maxFailedPercent = static_cast<int>(*n);
      options.maxFailed.reset();
    } else {
      options.maxFailed = static_cast<std::size_t>(*n);
      options.maxFailedPercent.reset();
    }
    return Status::done();
  };
  // The path is checked while the command line is read, so an unsuitable name is refused before
  // the caller gets as far as starting a load.
  auto readMetrics = [&options](const std::string& text) {
    if (const Status fits = checkMetricsPath(text); !fits.ok()) {
      return Status::failed("option --metrics: " + fits.reason() + ": " + text);
    }
    options.metricsPath = text;
    return Status::done();
  };
  // A named string rather than a temporary, since the --jobs row below takes its c_str(): the
  // characters have to stay alive until readCommandLine has returned. The note shows up in the
  // message for a refused value such as 1025.
  const std::string jobsNote =
      " (each load holds a database session; at most " + std::to_string(kMaxJobs) + " at once)";
  // name, alias, where the value goes, range, non-empty, note
  const std::vector<OptionRow> table = {
      {"--help", "-h", &options.help},
      {"--version", nullptr, &options.version},
      {"--all", nullptr, &options.all},
      {"--preview", nullptr, &options.preview},
      {"--strict", nullptr, &options.strict},
      {"--jobs", "-j", &options.jobs, 1, kMaxJobs, false, jobsNote.c_str()},
      {"--retry", nullptr, &options.retries, 0, 100},
      {"--give-up-after", nullptr, &options.giveUpAfter, 1, 1000},
      {"--kill-after", nullptr, &options.killAfterSeconds, 1, 3600},
      {"--sessions", nullptr, &options.sessions, 0, kMaxJobs},
      {"--retry-pause", nullptr, &options.retryPauseSeconds, 0, 86400},
      {"--shard", nullptr, readShardOption},
      {"--from", nullptr, &options.fromFiles, 0, 0, true},
      {"--resume", nullptr, &options.resumePaths, 0, 0, true},
      {"--longest-first", nullptr, &options.longestFirstPaths, 0, 0, true},
      {"--canary", nullptr, &options.canary, 1, 1000000},
      {"--canary-from", nullptr, &options.canaryFrom, 0, 0, true},
      {"--max-failed", nullptr, readMaxFailed},
      {"--metrics", nullptr, readMetrics},
      {"--report", nullptr, &options.reportPath, 0, 0, true},
      {"--load", nullptr, &options.loadPath, 0, 0, true},
      {"--user", nullptr, &options.user, 0, 0, true},
  };
  std::vector<std::string> operands;
  // Writes through the rows' pointers into `options`. The ranges in the table also keep some
  // defaults apart from typed values: --jobs, --canary and --give-up-after start at 1, so a 0 in
  // their fields means that the option was not given.
  if (Status read = readCommandLine(args, table, &operands); !read.ok()) return read;
  // Must come before the check of the mode, or "--help" alone would be refused. An error from
  // readCommandLine still takes precedence.
  if (options.help || options.version) return Status::done();
  // Also guards front() below, which needs at least one operand.
  if (operands.empty()) return Status::failed("the mode is missing (*GEN or *STO)");
  options.mode = operands.front();
  // The star is part of the mode, so "STO" is refused. The message speaks of quoting because a
  // shell treats an unquoted *STO as a file name pattern.
  if (!isMode(options.mode)) {
    return Status::failed("unknown mode: " + options.mode +
                          " (*GEN or *STO; quote it in a shell: '*STO')");
  }
  // With only a mode given, the range is empty and so is the list. Names keep their order, and one
  // given twice is kept twice here.
  options.terminals.assign(operands.begin() + 1, operands.end());
  for (const std::string& name : options.terminals) {
    if (name.empty()) return Status::failed("an empty terminal name");
  }
  // A count above 0 or a non-empty file name means that the option was given, as the table admits
  // neither --canary 0 nor an empty --canary-from.
  if (options.canary > 0 && !options.canaryFrom.empty()) {
    return Status::failed(
        "--canary N takes the first N terminals, --canary-from FILE the terminals it names: "
        "give one of them");
  }
  // Names from --from files count as naming terminals too, though those files are not opened here.
  if (options.all && (!options.terminals.empty() || !options.fromFiles.empty())) {
    return Status::failed("--all takes every terminal of the terminal table: name no others");
  }
  return Status::done();
}

// Counts the CPUs in this process's affinity mask rather than those of the machine: pinned to 4 of
// 64 CPUs it returns 4, and with 32 allowed it returns kDefaultJobsLimit, 16.
int defaultJobs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Stays 1 when the mask cannot be read, so the caller gets a usable number without having to
  // handle an error.
  int cpus = 1;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  return std::clamp(cpus, 1, kDefaultJobsLimit);
}

// Returns a string literal, which the caller must not free. Its figures are typed by hand and
// repeat kMaxJobs (1024), kDefaultJobsLimit (16) and the defaults of FleetOptions, such as 60 for
// --retry-pause and 25 for --kill-after: change them together.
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
