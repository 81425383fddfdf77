// Fuzzes the entry definition file and the three list builders. The input is
// the definition file; from a line that starts with a record separator
// (0x1E) on, the rest is the value query's row instead, its fields separated
// by unit separators (0x1F). Without that line the query yields no row.
#include <algorithm>
#include <cstring>
#include <string>

#include "base/console.h"
#include "base/shown_bytes.h"
#include "base/test_doubles.h"
#include "db/test_doubles.h"
#include "fuzz/fuzz_support.h"
#include "load/run_log.h"
#include "load/run_state.h"
#include "settings/definition_check.h"
#include "settings/field_list.h"
#include "settings/ini_entry_builder.h"

namespace {

using ravlon::fuzz::check;

// A database whose value query delivers one prepared row.
class RowDatabase : public ravlon::testing::NullDatabase {
 public:
  explicit RowDatabase(const ravlon::ValueRow* row) : row_(row) {}

  int32_t openValueQuery(std::string_view statement, std::string_view) override {
    check(!open_, "the value query was opened twice");
    check(statement.find(ravlon::kTerminalMarker) == std::string_view::npos,
          "a terminal marker reached the database");
    open_ = true;
    return 0;
  }
  int32_t fetchValueRow(ravlon::ValueRow& row) override {
    check(open_, "a fetch without an open query");
    if (row_ == nullptr) return ravlon::ora::kNoData;
    row = *row_;
    return 0;
  }
  int32_t closeValueQuery() override {
    open_ = false;
    return 0;
  }

 private:
  const ravlon::ValueRow* row_;
  bool open_ = false;
};

// Returns `text` without blanks and tabs at either end.
std::string trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// Returns the row made of the fields in `text`, each as wide as a fetched
// field can be.
ravlon::ValueRow rowOf(std::string_view text) {
  ravlon::ValueRow row;
  for (;;) {
    const std::size_t end = text.find('\x1F');
    row.fields[static_cast<std::size_t>(row.fieldCount)] =
        std::string(text.substr(0, std::min(end, ravlon::kValueFieldChars)));
    ++row.fieldCount;
    if (end == std::string_view::npos || row.fieldCount == ravlon::kValueRowFields) break;
    text.remove_prefix(end + 1);
  }
  return row;
}

// Checks that every item of `list` fits a field of a comma list.
void checkFieldWidths(const ravlon::StringList* list) {
  for (int32_t i = 0; i < ravlon::itemCount(list); ++i) {
    check(std::strlen(list->items[i]) <= ravlon::kFieldChars, "a list item over its limit");
  }
}

// Checks that `text` shows no control byte but the line ends the tool
// writes itself: LF, and CR only before LF when `crLf` says so.
void checkShown(std::string_view text, bool crLf, const char* what) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (!ravlon::isControlByte(byte) || byte == '\n') continue;
    check(crLf && byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n', what);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string& directory = ravlon::fuzz::scratchDirectory();

  std::string_view file = input;
  ravlon::ValueRow row;
  bool hasRow = false;
  const std::size_t split = input.rfind("\n\x1E", std::string_view::npos);
  if (split != std::string_view::npos || input.starts_with('\x1E')) {
    const std::size_t at = split == std::string_view::npos ? 0 : split + 1;
    file = input.substr(0, at);
    row = rowOf(input.substr(at + 1));
    hasRow = true;
  }
  if (!ravlon::fuzz::writeFile(directory + "/RAVLONISTRY.FZ.INI", file)) {
    check(false, "cannot write the definition file");
  }
  const std::string logPath = directory + "/RavlonLog.txt";
  ravlon::fuzz::removeFile(logPath);

  ravlon::RunLog log(logPath, directory + "/RavlonLog.bak");
  ravlon::testing::StringConsole console;
  RowDatabase database(hasRow ? &row : nullptr);
  ravlon::IniEntryBuilder builder(log, console, database, directory);
  ravlon::RunState state;
  state.dbSystem = "FZ";
  state.terminalName = "TERM'01";
  state.verbose = size % 2 == 1;

  const int32_t values = builder.buildValueList(state);
  if (values == 0) {
    check(hasRow, "a value list without a row");
    check(ravlon::itemCount(state.entries.values) == row.fieldCount,
          "the value list and the row differ in length");
    for (int32_t i = 0; i < row.fieldCount; ++i) {
      check(trimmed(row.fields[static_cast<std::size_t>(i)]) == state.entries.values->items[i],
            "a value was loaded altered");
    }
  } else {
    check(state.entries.values == nullptr, "a failed builder left a value list");
  }
  const int32_t types = builder.buildTypeList(state);
  if (types == 0)
    checkFieldWidths(state.entries.types);
  else
    check(state.entries.types == nullptr, "a failed builder left a type list");
  const int32_t names = builder.buildNameList(state);
  if (names == 0)
    checkFieldWidths(state.entries.names);
  else
    check(state.entries.names == nullptr, "a failed builder left a name list");
  // The check of the lines the builders never read: each names a line of
  // the file, in order, and one before it where it points back.
  const std::size_t lines =
      static_cast<std::size_t>(std::count(file.begin(), file.end(), '\n')) + 1;
  int32_t previous = 0;
  for (const ravlon::UnreadKeyLine& u :
       ravlon::findUnreadKeyLines(directory + "/RAVLONISTRY.FZ.INI")) {
    check(u.line > previous && static_cast<std::size_t>(u.line) <= lines,
          "an unread line out of order or past the file's end");
    previous = u.line;
    // A key given twice or in a second section comes after what counts; the
    // empty key that ended a list may stand anywhere in its section.
    const bool pointsBack = u.why == ravlon::UnreadKeyLine::Why::kGivenTwice ||
                            u.why == ravlon::UnreadKeyLine::Why::kSecondSection;
    check(!pointsBack || (u.otherLine > 0 && u.otherLine < u.line),
          "an unread line points to no line before it");
    check(u.why != ravlon::UnreadKeyLine::Why::kAfterEmpty || u.otherLine > 0,
          "a list ended by an empty key without its line");
  }
  checkShown(console.text(), false, "a control byte of the file reached the console");
  checkShown(ravlon::fuzz::readFile(logPath), true, "a control byte of the file reached the log");
  return 0;
}
