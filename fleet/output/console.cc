/*
 * Turns the outcomes and counts of a fleet run into the texts shown for it, and writes them while
 * the run goes on. The free functions only compose strings; ConsoleObserver does the writing.
 * Whether progressOut_ is null picks the mode: null gives a line per ended try, otherwise one line
 * is redrawn in place. shown_ carries that line's text between progress, sessionNote and
 * endProgress; it is empty before the first draw and after a note has cleared the line.
 */
#include "fleet/output/console.h"

#include <signal.h>
#include <string.h>

#include "fleet/words/text.h"

namespace ravlon::fleet {

std::string signalText(int signal) {
  // Real-time signals come first because sigabbrev_np has no abbreviation for them and returns
  // null.
  if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
    return signal == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
  }
  const char* name = ::sigabbrev_np(signal);
  return name != nullptr ? "SIG" + std::string(name) : "signal " + std::to_string(signal);
}

std::string tryLine(const TerminalOutcome& outcome, bool again) {
  const std::string name = shownName(outcome.name);
  const std::string took = durationText(outcome.last.durationMillis);
  if (outcome.judgement.verdict == Verdict::kLoaded) return "loaded " + name + " (" + took + ")\n";
  std::string line = "failed " + name + " (" + took + "): " + shownLatin1(outcome.judgement.reason);
  if (again) line += ", tried again later";
  return line + "\n";
}

std::string progressLine(const FleetCounts& counts) {
  const std::size_t done = counts.loaded + counts.failed;
  std::string line = "loaded " + std::to_string(counts.loaded) + ", failed " +
                     std::to_string(counts.failed) + ", running " + std::to_string(counts.running) +
                     " of " + std::to_string(counts.total) + ", " +
                     clockText(counts.elapsedMillis / 1000) + " elapsed";
  // Both bounds matter: done is a divisor, and total - done is unsigned and would wrap if done
  // were larger. With 13 of 40 done after 42000 ms, left is 42000 * 27 / 13 = 87230 ms, shown as
  // 88 seconds.
  if (done > 0 && done < counts.total) {
    // At the pace so far: the rest takes as long per terminal as the others.
    const int64_t left = counts.elapsedMillis * static_cast<int64_t>(counts.total - done) /
                         static_cast<int64_t>(done);
    // Rounded up, so that a rest of a few milliseconds does not show as zero.
    line += ", about " + clockText((left + 999) / 1000) + " left";
  }
  return line;
}

namespace {

std::string triesText(int tries) {
  return std::to_string(tries) + (tries == 1 ? " try" : " tries");
}

}  // namespace

std::string foundActiveText(const std::string& since) {
  return "found active since " + since + ": an earlier load did not end, or one is running now";
}

std::string summaryText(const std::vector<TerminalOutcome>& outcomes, int stopSignal,
                        int64_t elapsedMillis, const std::string& stopText) {
  std::size_t loaded = 0;
  std::size_t failed = 0;
  std::size_t notStarted = 0;
  std::string failures;
  std::string leftRunning;
  std::size_t leftCount = 0;
  std::string active;
  for (const TerminalOutcome& outcome : outcomes) {
    // Stands apart from the chain below: a terminal listed here is still counted by how it ended.
    if (outcome.foundActiveSince) {
      active +=
          "  " + shownName(outcome.name) + ": " + foundActiveText(*outcome.foundActiveSince) + "\n";
    }
    // The order decides the count: leftRunning outranks the verdict, and zero tries is tested
    // before it, so that an untried terminal is not taken for a failed one. Each outcome raises
    // one of the four counts, so they add up to outcomes.size().
    if (outcome.leftRunning) {
      ++leftCount;
      leftRunning +=
          "  " + shownName(outcome.name) + ": " + shownLatin1(outcome.judgement.reason) + "\n";
    } else if (outcome.tries == 0) {
      ++notStarted;
    } else if (outcome.judgement.verdict == Verdict::kLoaded) {
      ++loaded;
    } else {
      ++failed;
      failures += "  " + shownName(outcome.name) + ": " + shownLatin1(outcome.judgement.reason) +
                  " (" + triesText(outcome.earlierTries + outcome.tries) + ")\n";
    }
  }
  std::string text;
  if (!failures.empty()) text += "failed terminals:\n" + failures;
  if (!active.empty()) text += "rows found active:\n" + active;
  if (!leftRunning.empty()) {
    text += "left running, each to end on its own:\n" + leftRunning;
  }
  text += stopText;
  if (stopSignal != 0) {
    text += "stopped by " + signalText(stopSignal) +
            ": no further load started, the running loads were asked to stop\n";
  }
  text += terminalCount(outcomes.size()) + ": " + std::to_string(loaded) + " loaded, " +
          std::to_string(failed) + " failed, " + std::to_string(notStarted) + " not started, " +
          (leftCount > 0 ? std::to_string(leftCount) + " left running, " : "") +
          durationText(elapsedMillis) + "\n";
  return text;
}

void ConsoleObserver::tryEnded(const TerminalOutcome& outcome, bool again) {
  if (progressOut_ != nullptr) return;
  std::fputs(tryLine(outcome, again).c_str(), out_);
  std::fflush(out_);
}

void ConsoleObserver::finished(const TerminalOutcome& outcome) {
  // A failed write clears reportOk_ for good, yet later outcomes are still written while the
  // report is open.
  if (report_ != nullptr && report_->isOpen() && !report_->write(reportLine(outcome))) {
    reportOk_ = false;
  }
}

void ConsoleObserver::progress(const FleetCounts& counts) {
  // Stored before the early return, so that elapsedMillis() is also right when no progress line is
  // drawn.
  elapsedMillis_ = counts.elapsedMillis;
  if (progressOut_ == nullptr) return;
  const std::string line = progressLine(counts);
  if (line == shown_) return;
  shown_ = line;
  // The carriage return goes back to the first column and ESC [K erases to the line's end, so a
  // shorter text leaves no tail of a longer one. Without a newline, only the flush makes it appear
  // at once.
  std::fputs(("\r\x1B[K" + line).c_str(), progressOut_);
  std::fflush(progressOut_);
}

void ConsoleObserver::sessionNote(const std::string& text) {
  // The progress line on the same screen is cleared first and drawn anew
  // at the next count.
  if (progressOut_ == stderr && !shown_.empty()) {
    std::fputs("\r\x1B[K", progressOut_);
    // Emptied so that the next progress call draws even if its text is the same as before.
    shown_.clear();
  }
  std::fprintf(stderr, "ravlon-fleet: %s\n", text.c_str());
  std::fflush(stderr);
}

void ConsoleObserver::endProgress() {
  if (progressOut_ == nullptr || shown_.empty()) return;
  std::fputs("\n", progressOut_);
  std::fflush(progressOut_);
}

}  // namespace ravlon::fleet
