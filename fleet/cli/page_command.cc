/*
 * Reads the reports of a night, and a metrics file if one is named, and writes them out as one
 * HTML page. runPageCommand parses the arguments, makes sure the output is none of the inputs,
 * gathers the reports into a NightReports in the order given and builds the whole page in memory.
 * Only then does it open the output, so a failure up to that point leaves an existing page as it
 * was. Failures are printed to standard error and end with exit code 2; notes and a summary line
 * follow a page that was written.
 */
#include "fleet/cli/page_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/command_line.h"
#include "base/files.h"
#include "fleet/input/named_file.h"
#include "fleet/output/night_page.h"
#include "fleet/output/night_reports.h"
#include "fleet/output/report.h"
#include "fleet/words/text.h"

namespace ravlon::fleet {
namespace {

// Returned for every refusal here, unreadable inputs and a failed write included, not only for
// wrong arguments.
constexpr int kUsageError = 2;
// A report or metrics file larger than this is none the fleet wrote.
constexpr std::size_t kInputLimit = 64u << 20;
// The notes repeated on standard error; the page holds them all.
constexpr std::size_t kNotesShown = 10;

// Returns the exit code so that a caller can print and leave in one statement: `return
// refuse(...)`.
int refuse(const std::string& text) {
  std::fprintf(stderr, "ravlon-fleet page: %s\n", text.c_str());
  return kUsageError;
}

}  // namespace

// Goes through the arguments once, and options and report names may be mixed. Report names are
// appended, so `options` should start out empty.
Status parsePageOptions(const std::vector<std::string>& args, PageOptions& options) {
  bool optionsEnd = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is shorter than 2 and counts as a report name. The size is tested before arg[0]
    // is read, which also brings an empty argument into this branch, where it is refused.
    if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
      if (arg.empty()) return Status::failed("an empty report name");
      options.reportPaths.push_back(arg);
      continue;
    }
    // Only the first "--" is dropped. A second one is caught by the branch above and taken as a
    // report name.
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    // Separates "--output=p.html" into the name and the attached value. Without "=", `attached` is
    // empty and the value is looked for in the next argument.
    const OptionArgument split = splitOption(arg);
    if (split.name == "--help" || split.name == "-h") {
      if (split.attached) return Status::failed("option " + split.name + " takes no value");
      options.help = true;
    } else if (split.name == "--output" || split.name == "-o" || split.name == "--metrics") {
      std::string value;
      if (split.attached) {
        value = *split.attached;
      } else if (i + 1 < args.size()) {
        // Moving `i` on keeps the loop from reading the value again as an argument. The next
        // argument is taken whatever it looks like, so "--output --metrics" names a page called
        // "--metrics".
        value = args[++i];
      } else {
        return Status::failed("option " + split.name + " needs a value");
      }
      // Covers both ways of giving a value. Later code relies on it: an empty metricsPath means
      // that --metrics was not given.
      if (value.empty()) return Status::failed("option " + split.name + " needs a non-empty value");
      (split.name == "--metrics" ? options.metricsPath : options.outputPath) = value;
    } else {
      return Status::failed("unknown option: " + arg);
    }
  }
  // Help lifts the need for an output and a report, but an unknown option or a missing value has
  // already failed inside the loop.
  if (options.help) return Status::done();
  if (options.outputPath.empty()) return Status::failed("the page is missing (--output FILE)");
  if (options.reportPaths.empty()) return Status::failed("no report given");
  return Status::done();
}

const char* pageUsageText() {
  return "usage: ravlon-fleet page --output PAGE.html [--metrics FILE.prom] REPORT...\n"
         "Makes one self-contained HTML page of a night from the reports of its\n"
         "fleet runs (--report), given in the order they were written: a later\n"
         "line for a terminal wins, as with --resume. The page shows the counts,\n"
         "the terminals not loaded first with their causes and since when they\n"
         "fail, each report and share, the terminals tried in more than one run,\n"
         "the loads over time and the loaded terminals. It loads nothing from\n"
         "outside and runs no script. Lines of a report that cannot be taken are\n"
         "named on the page and here.\n"
         "\n"
         "  -o, --output PAGE     the page to write (no symbolic link, a regular\n"
         "                        file; created with mode 0666 less the umask)\n"
         "  --metrics FILE.prom   the fleet's metrics file: each failing terminal's\n"
         "                        last successful load\n"
         "  -h, --help            this text\n"
         "\n"
         "Exit status: 0 the page written, 2 usage error, a report or the metrics\n"
         "unreadable, or the page not written.\n";
}

// The order of the steps matters: compare the paths, read everything, build the page, and open the
// output last.
int runPageCommand(const std::vector<std::string>& args) {
  PageOptions options;
  if (const Status parsed = parsePageOptions(args, options); !parsed.ok()) {
    // The returned code is left unused here because a second line, the hint at --help, has to
    // follow the reason.
    refuse(parsed.reason());
    std::fprintf(stderr, "(ravlon-fleet page --help lists the options)\n");
    return kUsageError;
  }
  if (options.help) {
    std::fputs(pageUsageText(), stdout);
    return 0;
  }
  // The page is emptied when opened: it must be none of the files read.
  std::vector<std::string> inputs = options.reportPaths;
  // The metrics file is read as well, so it needs the same protection as the reports.
  if (!options.metricsPath.empty()) inputs.push_back(options.metricsPath);
  for (const std::string& path : inputs) {
    if (sameFile(path, options.outputPath)) {
      return refuse("--output names " + shownName(path) + ", which it would empty");
    }
  }
  // Shared by all the reports: each read adds to what the earlier ones left, so the loop must keep
  // the order of the command line.
  NightReports reports;
  for (const std::string& path : options.reportPaths) {
    std::string text;
    // kInputLimit is 64 x 2^20 = 67108864 bytes, and it applies to each file by itself.
    if (const Status read = readNamedFile(path, kInputLimit, text); !read.ok()) {
      return refuse("cannot read the report " + shownName(path) + ": " + read.reason());
    }
    // Remembered so that the lines added by this one report can be told from those of the reports
    // before it.
    const std::size_t taken = reports.lines().size();
    reports.read(nameAsUtf8(path), text);
    // An empty report is accepted, but one with content that adds no line is refused, as it is
    // probably the wrong file. The latest note serves as the cause, and the test for empty notes
    // guards back().
    if (!text.empty() && reports.lines().size() == taken) {
      return refuse("the report " + shownName(path) + " holds no report line: " +
                    (reports.notes().empty() ? std::string() : reports.notes().back()));
    }
  }
  // Stays empty without --metrics. The page is then given a null pointer instead, which keeps "no
  // metrics file" apart from a file that lists no successes.
  LastSuccesses successes;
  if (!options.metricsPath.empty()) {
    std::string text;
    if (const Status read = readNamedFile(options.metricsPath, kInputLimit, text); !read.ok()) {
      return refuse("cannot read the metrics file " + shownName(options.metricsPath) + ": " +
                    read.reason());
    }
    successes = readLastSuccesses(text);
  }
  // Wall-clock time in milliseconds since the Unix epoch, taken once and handed to the page as its
  // present moment.
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::string page =
      nightPage(reports, options.metricsPath.empty() ? nullptr : &successes, now);
  ReportFile file;
  if (const Status opened = file.open(options.outputPath); !opened.ok()) {
    return refuse("cannot write the page " + shownName(options.outputPath) + ": " +
                  opened.reason());
  }
  // Closing is checked like writing, since an error in writing may surface only when the file is
  // closed.
  if (!file.write(page) || !file.close()) {
    return refuse("the page " + shownName(options.outputPath) +
                  " could not be written whole: " + lastFileError());
  }
  for (std::size_t i = 0; i < reports.notes().size() && i < kNotesShown; ++i) {
    std::fprintf(stderr, "ravlon-fleet page: note: %s\n", shownName(reports.notes()[i]).c_str());
  }
  // Held and left-out notes together, less those just printed: 25 held and 5 left out give 25 + 5
  // - 10 = 20. With 3 held and none left out it is 3 - 3 = 0 and no line follows. Taking the
  // minimum keeps the unsigned difference from wrapping.
  const std::size_t more = reports.notes().size() + reports.notesLeftOut() -
                           std::min(reports.notes().size(), kNotesShown);
  if (more > 0)
    std::fprintf(stderr, "ravlon-fleet page: and %zu further notes on the page\n", more);
  std::size_t notLoaded = 0;
  for (const NightTerminal& terminal : reports.terminals()) {
    // Adds 1 for each terminal whose last line has any outcome but loaded. One that failed first
    // and loaded in a later run is therefore not counted.
    notLoaded += reports.lastLine(terminal).outcome != LineOutcome::kLoaded;
  }
  std::printf("page %s: %s, %zu not loaded\n", shownName(options.outputPath).c_str(),
              terminalCount(reports.terminals().size()).c_str(), notLoaded);
  // Terminals that did not load leave the exit code at 0: it speaks of the page alone.
  return 0;
}

}  // namespace ravlon::fleet
