/*
 * Builds the entries of one terminal as a load would and returns them as tab-separated lines, or a
 * single line saying why there are none. The entry collection runs between beginPreview and
 * endPreview, with a log that discards and a console that keeps its text for the failure line.
 * Each entry then goes through entryStep, whose refusal becomes a mark at the end of its line.
 */
#include "fleet/preview.h"

#include "base/console.h"
#include "base/name_argument.h"
#include "base/run_log.h"
#include "base/run_state.h"
#include "base/text.h"
#include "base/tool_status.h"
#include "fleet/fleet_text.h"
#include "run/collect_entries.h"
#include "settings/ini_entry_builder.h"
#include "terminal/entry_step.h"

namespace ravlon::fleet {
namespace {

// Keeps what the entry collection prints, to show it when it fails.
class KeptConsole : public Console {
 public:
  void print(std::string_view text) override { text_.append(text); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Returns an empty view for a missing or shorter list, so types and names may run out before the
// values that set the line count.
std::string_view itemOf(const StringList* list, int32_t i) {
  return list != nullptr && i < list->count ? std::string_view(list->items[i]) : "";
}

// Returns what the load printed, its line ends dropped at the end.
std::string printedText(const std::string& text) {
  std::string_view shown = text;
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r' || shown.back() == ' ')) {
    shown.remove_suffix(1);
  }
  // Only line ends go at the front, while spaces go at the end too: "\n  x \r\n" becomes "  x".
  while (!shown.empty() && (shown.front() == '\n' || shown.front() == '\r')) {
    shown.remove_prefix(1);
  }
  return shownLatin1(shown);
}

}  // namespace

FleetPreview::FleetPreview(PreviewDatabase& database, std::string mode, std::string dbSystem,
                           std::string directory)
    : database_(database),
      mode_(std::move(mode)),
      dbSystem_(std::move(dbSystem)),
      directory_(std::move(directory)) {
  upperCase(mode_);
}

std::string FleetPreview::previewTerminal(const std::string& name, bool& clean) {
  // Set first, so each early return for a failure reports the terminal as not clean.
  clean = false;
  const std::string head = shownName(name) + "\t";
  RunState state;
  // The load takes its terminal name argument by its own rule first.
  const NameRefusal why = takeNameArgument(name, kTerminalNameChars, state.terminalName);
  if (why != NameRefusal::kNone) {
    return head + "failed: Terminalname" + nameRefusalText(why) + " !!! (status " +
           std::to_string(kParameterError) + ")\n";
  }
  state.mode = mode_;
  state.dbSystem = dbSystem_;
  RunLog log = RunLog::discarding();
  KeptConsole console;
  IniEntryBuilder builder(log, console, database_, directory_);
  CollectDependencies deps{log, console, database_, builder};

  int32_t r = database_.beginPreview();
  // Skipped when the preview could not begin, so `r` keeps that status; endPreview is called in
  // both cases.
  if (r == 0) r = collectEntries(state, deps);
  database_.endPreview();
  // A write refused by the read-only span (the database is read only to
  // the query), or a statement that is no query.
  if (r == ora::kWriteInReadOnly || r == ora::kReadOnly) return head + kNotPreviewable + "\n";
  if (r != 0) {
    std::string text = printedText(console.text());
    if (!text.empty()) text += " ";
    return head + "failed: " + text + "(status " + std::to_string(r) + ")\n";
  }

  const EntryLists& e = state.entries;
  const int32_t count = itemCount(e.values);
  if (count == 0) {
    clean = true;
    return head + "no entries\n";
  }
  std::string lines;
  bool marked = false;
  for (int32_t i = 0; i < count; ++i) {
    const std::string_view type = itemOf(e.types, i);
    const std::string_view entry = itemOf(e.names, i);
    const std::string_view value = sentValue(itemOf(e.values, i));
    const EntryStep step = entryStep(type, entry, value);
    // The length printed is that of the step text from entryStep, not of the value alone.
    lines += head + shownLatin1(type) + "\t" + shownLatin1(entry) + "\t" + shownLatin1(value) +
             "\t" + std::to_string(step.stepChars);
    if (step.refusal == EntryStep::Refusal::kLineBreak) lines += std::string("\t") + kMarkLineBreak;
    if (step.refusal == EntryStep::Refusal::kTooLong) lines += std::string("\t") + kMarkTooLong;
    marked = marked || step.refusal != EntryStep::Refusal::kNone;
    lines += "\n";
  }
  // One refused entry is enough to make the terminal not clean, though all its lines are returned.
  clean = !marked;
  return lines;
}

}  // namespace ravlon::fleet
