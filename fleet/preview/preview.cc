/*
 * Previews a terminal's entries from a definition that is read once and can be shared by several
 * previews. readPreviewDefinition fixes the mode, the snapshot and the list of unread key lines;
 * previewTerminal then only reads them, with a fresh state, console and builder for each terminal.
 * The collection runs between beginPreview and endPreview, and its status decides between entry
 * lines, a failure line and the not previewable line. Warnings about unread key lines follow the
 * entries or the failure.
 */
#include "fleet/preview/preview.h"

#include "base/console.h"
#include "base/text.h"
#include "db/oracle_status.h"
#include "entries/collect_entries.h"
#include "fleet/input/installation_check.h"
#include "fleet/schedule/load_outcome.h"
#include "fleet/words/database_causes.h"
#include "fleet/words/text.h"
#include "load/name_argument.h"
#include "load/run_log.h"
#include "load/run_state.h"
#include "load/tool_status.h"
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

// The view points into the list, so it must not outlive the RunState that holds the entries.
std::string_view itemOf(const StringList* list, int32_t i) {
  return list != nullptr && i < list->count ? std::string_view(list->items[i]) : "";
}

// Returns what the load printed, its line ends dropped at the end.
std::string printedText(const std::string& text) {
  std::string_view shown = text;
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r' || shown.back() == ' ')) {
    shown.remove_suffix(1);
  }
  while (!shown.empty() && (shown.front() == '\n' || shown.front() == '\r')) {
    shown.remove_prefix(1);
  }
  return shownLatin1(shown);
}

// Returns the words for the status the entry collection of `state` ended
// with; empty when the fleet has none.
std::string statusWords(int32_t status, const RunState& state) {
  // Asks from the narrowest meaning to the widest: first the two statuses that say more in mode
  // "*GEN", then the database's words, then the tool's. With 3 values, 2 types and 3 names the
  // length text reads "3 values, 2 types, 3 names".
  const EntryLists& e = state.entries;
  if (status == ora::kNoData && state.mode == "*GEN") {
    return "the value query found no row for this terminal";
  }
  if (status == kParameterError && state.mode == "*GEN") {
    return "the entry lists differ in length: " + std::to_string(itemCount(e.values)) +
           " values, " + std::to_string(itemCount(e.types)) + " types, " +
           std::to_string(itemCount(e.names)) + " names";
  }
  const std::string meaning = databaseStatusMeaning(status);
  return meaning.empty() ? toolStatusMeaning(status) : meaning;
}

// Returns the line of a terminal that failed: the words, what the load
// printed and the status.
std::string failedLine(const std::string& head, const std::string& words,
                       const std::string& printed, int32_t status) {
  // The colon stands only between two non-empty parts, and the space only after some text. Words
  // "W", printed "P" and status 5 give "failed: W: P (status 5)"; with both empty it is "failed:
  // (status 5)".
  std::string line = head + "failed: " + words;
  if (!words.empty() && !printed.empty()) line += ": ";
  line += printed;
  if (!words.empty() || !printed.empty()) line += " ";
  return line + "(status " + std::to_string(status) + ")\n";
}

}  // namespace

std::shared_ptr<const PreviewDefinition> readPreviewDefinition(std::string mode,
                                                               std::string dbSystem,
                                                               std::string directory) {
  auto definition = std::make_shared<PreviewDefinition>();
  // Must come before the comparison with "*GEN" below, or a mode given as "*gen" would skip the
  // definition file.
  upperCase(mode);
  definition->mode = std::move(mode);
  definition->dbSystem = std::move(dbSystem);
  definition->directory = std::move(directory);
  if (definition->mode == "*GEN") {
    // Reads the fields of `definition`, because the parameters have been moved from by now.
    definition->unread = unreadDefinitionLines(definition->directory, definition->dbSystem);
    definition->snapshotTaken =
        takeDefinitionSnapshot(definition->directory, definition->dbSystem, definition->snapshot);
  }
  return definition;
}

FleetPreview::FleetPreview(PreviewDatabase& database, std::string mode, std::string dbSystem,
                           std::string directory)
    : FleetPreview(database, readPreviewDefinition(std::move(mode), std::move(dbSystem),
                                                   std::move(directory))) {}

FleetPreview::FleetPreview(PreviewDatabase& database,
                           std::shared_ptr<const PreviewDefinition> definition)
    : database_(database), definition_(std::move(definition)) {}

std::string FleetPreview::previewTerminal(const std::string& name, bool& clean, int32_t* status) {
  clean = false;
  // Preset for the refused name, which returns before any collection has run; later the
  // collection's status replaces it.
  if (status != nullptr) *status = kParameterError;
  const PreviewDefinition& d = *definition_;
  const std::string head = shownName(name) + "\t";
  RunState state;
  // The load takes its terminal name argument by its own rule first.
  const NameRefusal why = takeNameArgument(name, kTerminalNameChars, state.terminalName);
  if (why != NameRefusal::kNone) {
    return failedLine(head, "the load refuses the terminal name",
                      std::string("Terminalname") + nameRefusalText(why) + " !!!", kParameterError);
  }
  state.mode = d.mode;
  state.dbSystem = d.dbSystem;
  RunLog log = RunLog::discarding();
  KeptConsole console;
  // Without a snapshot the builder gets a null pointer. With one it gets a pointer into the shared
  // definition, which definition_ keeps alive during the call.
  IniEntryBuilder builder(log, console, database_, d.directory,
                          d.snapshotTaken ? &d.snapshot : nullptr);
  CollectDependencies deps{log, console, database_, builder};

  int32_t r = database_.beginPreview();
  if (r == 0) r = collectEntries(state, deps);
  database_.endPreview();
  // Stored ahead of the returns below, so the caller also gets the status of a query that writes.
  if (status != nullptr) *status = r;
  // A write refused by the read-only span (the database is read only to
  // the query), or a statement that is no query.
  if (r == ora::kWriteInReadOnly || r == ora::kReadOnly) return head + kNotPreviewable + "\n";
  std::string warnings;
  // A refused name and a query that writes have returned by now, so their single line comes
  // without warnings.
  for (const std::string& line : d.unread)
    warnings += head + "warning: " + shownLatin1(line) + "\n";
  if (r != 0) {
    return failedLine(head, statusWords(r, state), printedText(console.text()), r) + warnings;
  }

  const EntryLists& e = state.entries;
  const int32_t count = itemCount(e.values);
  if (count == 0) {
    // An unread key line makes even a terminal without entries not clean.
    clean = d.unread.empty();
    return head + "no entries\n" + warnings;
  }
  std::string lines;
  bool marked = false;
  for (int32_t i = 0; i < count; ++i) {
    const std::string_view type = itemOf(e.types, i);
    const std::string_view entry = itemOf(e.names, i);
    const std::string_view value = sentValue(itemOf(e.values, i));
    const EntryStep step = entryStep(type, entry, value);
    lines += head + shownLatin1(type) + "\t" + shownLatin1(entry) + "\t" + shownLatin1(value) +
             "\t" + std::to_string(step.stepChars);
    // A step holds one refusal, so a line ends in at most one mark.
    if (step.refusal == EntryStep::Refusal::kLineBreak) lines += std::string("\t") + kMarkLineBreak;
    if (step.refusal == EntryStep::Refusal::kTooLong) lines += std::string("\t") + kMarkTooLong;
    marked = marked || step.refusal != EntryStep::Refusal::kNone;
    lines += "\n";
  }
  // Takes both conditions: no entry refused and no key line unread. Either one alone leaves
  // `clean` false, while the lines are returned in full.
  clean = !marked && d.unread.empty();
  return lines + warnings;
}

}  // namespace ravlon::fleet
