/*
 * Turns the three numbered key lists of a definition file into the value, type and name lists of a
 * run. A build joins the keys of its section into one text, holds it against the length limits and
 * cuts it into fields with splitFieldList. The value list takes a longer way: its text is a
 * statement whose markers become placeholders, the database runs it, and the fetched row is joined
 * and cut. The list in the run state is replaced only after the steps before it have succeeded, so
 * a failed build leaves the earlier list in place. The builds take no results from one another.
 */
#include "settings/ini_entry_builder.h"

#include <algorithm>
#include <utility>

#include "base/files.h"
#include "base/shown_bytes.h"
#include "base/text.h"
#include "db/join_quoted_fields.h"
#include "load/run_state.h"
#include "settings/definition_file.h"
#include "settings/field_list.h"

namespace ravlon {

// What tells the three lists apart: where their keys are, how the values of
// the keys are joined, and the texts that go with them.
struct IniEntryBuilder::ListKind {
  const char* section;
  const char* keyPrefix;
  // The statement puts a blank before every piece and one at the end; the
  // type and name texts join their non-empty values with commas.
  bool isStatement;
  // Name of the joined text and of the list in messages.
  const char* textName;
  const char* listName;
  const char* startText;
  // Null when the list has no heading line, as for the names. buildNamedList tests for that;
  // buildValueList prints the heading of kValues without a test, so that one must stay set.
  const char* heading;
  const char* endText;
  // What a file without the list's first key lacks, as its message says.
  const char* lacking;
};

namespace {

using ListKind = IniEntryBuilder::ListKind;

// The members are set by position, so a member added in the middle of ListKind shifts the texts of
// all three constants. The index into kDefinitionLists must stay that of the REGVAL entry.
const ListKind kValues{kDefinitionLists[0].section,
                       kDefinitionLists[0].keyPrefix,
                       true,
                       "SQL-Statement",
                       "Werteliste",
                       "Liste mit Werten der Eintr\xE4"
                       "ge erstellen:\n",
                       "SQL-Statement :\n",
                       "Werteliste erstellt\n",
                       "kein SQL-Statement"};
const ListKind kTypes{kDefinitionLists[1].section,
                      kDefinitionLists[1].keyPrefix,
                      false,
                      "Typen-String",
                      "Typen-Liste",
                      "Liste mit Typen der Eintr\xE4"
                      "ge erstellen:\n",
                      "Typen-String: \n",
                      "Typen-Liste erstellt\n",
                      "keine Typen"};
const ListKind kNames{kDefinitionLists[2].section,
                      kDefinitionLists[2].keyPrefix,
                      false,
                      "Namen-String",
                      "Namen-Liste",
                      "Liste mit Namen der Eintr\xE4"
                      "ge erstellen:\n",
                      nullptr,
                      "Namen-Liste erstellt\n",
                      "keine Namen"};

// Returns the number of the first item of `list` that differs from the
// trimmed field of `row` it stands for, counted from 1; 0 when all agree.
int32_t firstAlteredValue(const ValueRow& row, const StringList* list) {
  // Keeps the index inside row.fields whatever count the database reports: a count of -1 compares
  // nothing, one above kValueRowFields stops at the last field.
  const int32_t count = std::clamp(row.fieldCount, 0, kValueRowFields);
  std::string field;
  for (int32_t i = 0; i < count; ++i) {
    // A list shorter than the row has lost values; the first one missing is named.
    if (i >= itemCount(list)) return i + 1;
    // A copy is trimmed because the row is const, and it is cut to kValueFieldChars before the
    // comparison.
    field.assign(row.fields[static_cast<std::size_t>(i)], 0, kValueFieldChars);
    if (trimBoth(field) != list->items[i]) return i + 1;
  }
  // Items left over mean that a value was split: a row of 2 fields against a list of 3 items gives
  // 3.
  return itemCount(list) > count ? count + 1 : 0;
}

// Returns `text` in single quotes with a line end, as the verbose console
// shows the joined texts of the file: its control bytes as \xHH.
std::string quotedLine(std::string_view text) {
  std::string line = "'";
  // Only the text is escaped. The line end is added afterwards and therefore stays a real one.
  appendEscaped(line, text);
  line.append("'\n");
  return line;
}

}  // namespace

std::string definitionKey(const char* prefix, int32_t n) {
  return formatText("%s%03d", prefix, static_cast<int>(n));
}

std::string definitionFilePath(const std::string& directory, const std::string& dbSystem) {
  return joinPath(directory, "RAVLONISTRY." + dbSystem + ".INI");
}

// Walks the statement in the spans nextSqlSpan cuts and copies them to `bound`, putting the
// placeholder where a marker stood. In code the marker is looked for only at the start of a span,
// so a code span must not run past the beginning of a marker.
bool placeTerminalPlaceholders(std::string_view statement, SqlDialect dialect, std::string& bound,
                               MarkerFault& fault) {
  const std::string_view marker = kTerminalMarker;
  const std::string_view quoted = "'$parm01'";
  bound.clear();
  bound.reserve(statement.size() + 16);
  // Forgets the fault of an earlier call, so that a caller's reused MarkerFault reads kNone after
  // success.
  fault = {};
  auto refuse = [&](MarkerFault::Kind kind, std::size_t position) {
    fault.kind = kind;
    fault.position = position;
    return false;
  };
  std::size_t i = 0;
  while (i < statement.size()) {
    std::size_t end = i + 1;
    const SqlSpan span = nextSqlSpan(statement, i, dialect, end);
    const std::string_view text = statement.substr(i, end - i);
    // At the start of the statement a blank stands in for the missing neighbour, so a marker at
    // position 0 is not taken to touch a name.
    const char before = i > 0 ? statement[i - 1] : ' ';
    // The literal must equal the marker with its quotes; '$parm01%' fails this test and is refused
    // below. The fault position is i + 1 because the marker begins after the opening quote: in
    // E'$parm01' the literal starts at 1 and the marker at 2.
    if (span == SqlSpan::kLiteral && text == quoted) {
      // A literal prefix (E'...', X'...') would make it another kind of text.
      if (isSqlNameChar(before)) return refuse(MarkerFault::Kind::kTouchesName, i + 1);
      bound.append(kBuilderPlaceholder);
    } else if (span != SqlSpan::kCode) {
      // `at` counts from the start of the span, so i is added: in "x -- $parm01" the comment
      // starts at 2 and the marker is found at 3, which gives 5.
      if (const std::size_t at = text.find(marker); at != std::string_view::npos)
        return refuse(MarkerFault::Kind::kInsideText, i + at);
      bound.append(text);
    } else if (statement.compare(i, marker.size(), marker) == 0) {
      // Steps over the whole marker, whatever end the span had, so its remaining characters are
      // not copied as code.
      end = i + marker.size();
      const char after = end < statement.size() ? statement[end] : ' ';
      if (isSqlNameChar(before) || isSqlNameChar(after))
        return refuse(MarkerFault::Kind::kTouchesName, i);
      bound.append(kBuilderPlaceholder);
    } else {
      bound.append(text);
    }
    i = end;
  }
  return true;
}

bool takeDefinitionSnapshot(const std::string& directory, const std::string& dbSystem,
                            DefinitionSnapshot& snapshot) {
  const std::string path = definitionFilePath(directory, dbSystem);
  // A name matched in another case, or by several files, is left to findDefinitionFile, which
  // prints the note or the refusal that belongs to it.
  if (matchFileName(path).kind != NameMatch::Kind::kExact) return false;
  if (!readIniLines(path, snapshot.lines)) return false;
  // Set only once the lines are in, because joinKeys takes a snapshot when this name equals the
  // run's dbSystem.
  snapshot.dbSystem = dbSystem;
  snapshot.path = path;
  return true;
}

IniEntryBuilder::IniEntryBuilder(RunLog& log, Console& console, Database& database,
                                 std::string directory, const DefinitionSnapshot* snapshot)
    : log_(log),
      console_(console),
      database_(database),
      directory_(std::move(directory)),
      snapshot_(snapshot) {}

std::string IniEntryBuilder::definitionFile(const RunState& state) const {
  return definitionFilePath(directory_, state.dbSystem);
}

// Speaks in quiet runs too, to the log first and then to the console. Handing `code` back lets
// callers refuse and leave in one return.
int32_t IniEntryBuilder::refuse(int32_t code, const std::string& consoleText,
                                const std::string& logText) const {
  log_.writeLog(logText);
  console_.print(consoleText);
  return code;
}

// Gives 0 for kNone, so a caller must test the fault first, as joinKeys does. An over-long value
// is named by its key; an over-long line or key is named by its line number in the problem.
int32_t IniEntryBuilder::refuseTooLong(const IniProblem& problem, const ListKind& kind,
                                       const std::string& key, const std::string& file) const {
  switch (problem.fault) {
    case IniFault::kNone:
      break;
    case IniFault::kSectionNameTooLong:
      // The literal is split after \xF6 because a hex escape takes in every hex digit that
      // follows, and the "c" of "chstens" would be one.
      return refuse(kDefinitionTooLong, formatText("Abschnittsname %s zu lang !!!\n", kind.section),
                    formatLine("Abschnittsname %s hat %zu Zeichen, h\xF6"
                               "chstens %zu --> Abbruch",
                               kind.section, problem.length, kIniSectionChars));
    case IniFault::kLineTooLong:
      return refuse(
          kDefinitionTooLong,
          formatText("Zeile %d in [%s] der Eintragsdatei zu lang !!!\n", problem.line,
                     kind.section),
          formatLine("%s: Zeile %d in [%s] hat %zu Zeichen, h\xF6"
                     "chstens %zu --> Abbruch",
                     file.c_str(), problem.line, kind.section, problem.length, kIniLineChars));
    case IniFault::kKeyTooLong:
      return refuse(
          kDefinitionTooLong,
          formatText("Schl\xFCssel in Zeile %d von [%s] zu lang !!!\n", problem.line, kind.section),
          formatLine("%s: Schl\xFCssel in Zeile %d von [%s] hat %zu Zeichen, h\xF6"
                     "chstens %zu --> Abbruch",
                     file.c_str(), problem.line, kind.section, problem.length, kIniKeyChars));
    case IniFault::kValueTooLong:
      return refuse(
          kDefinitionTooLong,
          formatText("Wert von %s in [%s] zu lang !!!\n", key.c_str(), kind.section),
          formatLine("%s: Wert von %s in [%s] hat %zu Zeichen, h\xF6"
                     "chstens %zu --> Abbruch",
                     file.c_str(), key.c_str(), kind.section, problem.length, kIniValueSize - 1));
  }
  return 0;
}

int32_t IniEntryBuilder::findDefinitionFile(const RunState& state, std::string& file) const {
  const std::string asked = definitionFile(state);
  const NameMatch match = matchFileName(asked);
  // Several names that differ only in case are refused with all of them listed, rather than one
  // being picked.
  if (match.kind == NameMatch::Kind::kAmbiguous) {
    const std::string names = listedNames(match.names);
    const std::string directory = currentDirectory();
    return refuse(kNoDefinition,
                  escapedText({"Eintragsdatei ", asked, " nicht eindeutig: ", names,
                               " (Arbeitsverzeichnis ", directory, ") !!!"}) +
                      "\n",
                  escapedText({"Eintragsdatei ", asked, " mehrdeutig: ", names,
                               ", Arbeitsverzeichnis ", directory, " --> Abbruch"},
                              kLineBufferChars));
  }
  // Without a snapshot each list build comes through here, so notedFile_ keeps a verbose run from
  // repeating the note for every list. A quiet run leaves it unset.
  if (match.kind == NameMatch::Kind::kOtherCase && state.verbose && notedFile_ != match.path) {
    notedFile_ = match.path;
    console_.print(
        escapedText({"Eintragsdatei ", asked, " nicht vorhanden, verwende ", match.path}) + "\n");
  }
  // Tried before any key is read, so that a file that is absent or unreadable gets a message of
  // its own and is not reported as one that lacks its first key.
  File probe;
  if (openForReading(match.path, probe) != FileStatus::kOk) {
    const std::string directory = currentDirectory();
    return refuse(
        kNoDefinition,
        escapedText({"Eintragsdatei ", asked, " kann nicht gelesen werden (Arbeitsverzeichnis ",
                     directory, ") !!!"}) +
            "\n",
        escapedText({"Eintragsdatei ", asked, " nicht lesbar, Arbeitsverzeichnis ", directory,
                     " --> Abbruch"},
                    kLineBufferChars));
  }
  file = match.path;
  return 0;
}

// Reads keys 001, 002 and so on until one is missing or empty, so a gap ends the list: with
// SQL001, SQL002 and SQL004 the fourth is not read. The fault test, the length test and the
// logging happen for each key, the closing empty one included.
int32_t IniEntryBuilder::joinKeys(const RunState& state, const ListKind& kind, std::string& joined,
                                  std::vector<std::size_t>* pieceStarts) const {
  joined.clear();
  if (pieceStarts != nullptr) pieceStarts->clear();
  // A snapshot of another database system is ignored and the file is looked up as if none had been
  // given.
  const DefinitionSnapshot* snapshot =
      snapshot_ != nullptr && snapshot_->dbSystem == state.dbSystem ? snapshot_ : nullptr;
  std::string file;
  if (snapshot != nullptr) {
    file = snapshot->path;
  } else if (const int32_t r = findDefinitionFile(state, file); r != 0) {
    return r;
  }
  std::string value;
  for (int32_t n = 1;; ++n) {
    const std::string key = definitionKey(kind.keyPrefix, n);
    // An empty value ends the loop, so nothing of the key before may be left in it.
    value.clear();
    IniProblem problem;
    if (snapshot != nullptr) {
      readIniEntry(kind.section, key, value, kIniValueSize, snapshot->lines, &problem);
    } else {
      readIniEntry(kind.section, key, value, kIniValueSize, file, &problem);
    }
    if (problem.fault != IniFault::kNone) return refuseTooLong(problem, kind, key, file);
    if (kind.isStatement) {
      joined.push_back(' ');
      // Taken after the blank, so it points at the first character of the value: a first value of
      // 16 characters starts at 1 and the second at 18. buildValueList leads a marker's position
      // back to its key with these.
      if (pieceStarts != nullptr) pieceStarts->push_back(joined.size());
      joined.append(value);
    } else if (!value.empty()) {
      if (!joined.empty()) joined.push_back(',');
      joined.append(value);
    }
    // The value is shown as it was read, whole, with its control bytes as
    // \xHH: a line of the file is text from outside.
    if (state.verbose) log_.writeLog(escapedText(value));
    // Tested before the loop can end, so the blank that closes a statement counts as well: 20
    // values of 100 and one of 28 characters reach 2020, then 2049, and fail at SQL022 with 2050.
    if (joined.size() > kDefinitionTextChars) {
      return refuse(kDefinitionTooLong,
                    formatText("%s aus [%s] zu lang (bis %s) !!!\n", kind.textName, kind.section,
                               key.c_str()),
                    formatLine("%s aus [%s] hat bis %s %zu Zeichen, h\xF6"
                               "chstens %zu --> Abbruch",
                               kind.textName, kind.section, key.c_str(), joined.size(),
                               kDefinitionTextChars));
    }
    if (value.empty()) break;
  }
  // A statement whose first key is empty still received the blank of that key, so " " is its
  // undefined form, while the other two texts stay empty.
  const bool defined = kind.isStatement ? joined != " " : !joined.empty();
  if (defined) return 0;
  const std::string first = formatText("[%s] %s001", kind.section, kind.keyPrefix);
  return refuse(
      kNoDefinition,
      escapedText({"Eintragsdatei ", file, " definiert ", kind.lacking, " (", first,
                   " fehlt oder ist leer) !!!"}) +
          "\n",
      escapedText({file, ": ", kind.lacking, ", ", first, " fehlt oder ist leer --> Abbruch"},
                  kLineBufferChars));
}

int32_t IniEntryBuilder::splitInto(const ListKind& kind, const std::string& text,
                                   StringList*& list) const {
  SplitFault fault;
  list = splitFieldList(text, &fault);
  if (fault.status == kSplitDone) return 0;
  // Memory is dealt with here, which leaves an over-long field as the reason for the message
  // below.
  if (fault.status == kSplitNoMemory) {
    const std::string message = formatText("Zu wenig Speicher f\xFCr die %s\n", kind.listName);
    return refuse(kNoMemory, message, message);
  }
  // For the values the text being cut is the joined row of the query, not the statement, so the
  // message names the table instead of the section.
  const char* source = kind.isStatement ? "der DbTabelle" : kind.section;
  const char* textName = kind.isStatement ? "Werte-String" : kind.textName;
  return refuse(kDefinitionTooLong,
                formatText("Feld %d im %s zu lang !!!\n", fault.field, textName),
                formatLine("Feld %d im %s aus %s%s%s hat mehr als %zu Zeichen --> Abbruch",
                           fault.field, textName, kind.isStatement ? "" : "[", source,
                           kind.isStatement ? "" : "]", kFieldChars));
}

// Once a row was fetched, each path runs through closeValueQuery before it returns; a failed open
// or fetch returns ahead of it.
int32_t IniEntryBuilder::buildValueList(RunState& state) {
  if (state.verbose) console_.print(kValues.startText);
  std::string statement;
  std::vector<std::size_t> pieceStarts;
  int32_t r = joinKeys(state, kValues, statement, &pieceStarts);
  if (r != 0) return r;
  if (state.verbose) {
    console_.print(kValues.heading);
    console_.print(quotedLine(statement));
  }

  std::string bound;
  MarkerFault fault;
  if (!placeTerminalPlaceholders(statement, database_.statementDialect(), bound, fault)) {
    // The key whose value holds the marker.
    const auto piece = std::upper_bound(pieceStarts.begin(), pieceStarts.end(), fault.position);
    // The number of starts at or before the position is the key's number, counted from 1. With
    // starts 1, 22 and 51, position 41 has two of them before it and names SQL002.
    const std::string key =
        definitionKey(kValues.keyPrefix, static_cast<int32_t>(piece - pieceStarts.begin()));
    const bool inside = fault.kind == MarkerFault::Kind::kInsideText;
    return refuse(
        kDefinitionTooLong,
        formatText("$parm01 in %s kann kein Platzhalter werden (%s) !!!\n", key.c_str(),
                   inside ? "in Text, Name oder Kommentar" : "an Name oder Zahl"),
        formatLine("%s: $parm01 in %s von [REGVAL] %s --> Abbruch", definitionFile(state).c_str(),
                   key.c_str(),
                   inside ? "steht in Text, Name oder Kommentar" : "grenzt an Name oder Zahl"));
  }
  // Serves a failed open and a failed close with the same text, and passes the database's status
  // on unchanged.
  auto reportQueryFailure = [&](int32_t status) {
    const std::string text =
        formatLine("DbTabelle kann nicht geoeffnet werden, Fehler : %d\n", status);
    log_.writeLog(text);
    console_.print(text);
    return status;
  };
  r = database_.openValueQuery(bound, state.terminalName);
  if (r != 0) return reportQueryFailure(r);
  ValueRow row;
  r = database_.fetchValueRow(row);
  if (r == ora::kBadCharacter) {
    // Said aloud: the row holds a text the terminal cannot get unchanged.
    const std::string text =
        row.unconvertibleItem > 0
            ? formatLine(
                  "Select-Element %d der DbTabelle enth\xE4lt ein Zeichen ohne Latin-1-Form, "
                  "Fehler : %d\n",
                  row.unconvertibleItem, r)
            : formatLine(
                  "Ein Select-Element der DbTabelle enth\xE4lt ein Zeichen ohne Latin-1-Form, "
                  "Fehler : %d\n",
                  r);
    return refuse(r, text, text);
  }
  // A row with nulls is still a usable row. Other codes, "no data" among them, go back to the
  // caller without a message from here.
  if (r != 0 && r != ora::kNullFetched) return r;

  // The values reach the list through their quoted comma list; a row whose
  // list is too long, or whose values would not come out of it unchanged (a
  // value holding a double quote or a line end), is refused rather than
  // loaded wrong.
  const std::string joined = joinQuotedFields(row);
  // `r` can still hold kNullFetched at this point. Both branches below overwrite it, so the later
  // tests of `r` see the outcome of the split alone. Failures are kept in `r` instead of returned,
  // because the query has yet to be closed.
  StringList* list = nullptr;
  if (joined.size() > kDefinitionTextChars) {
    r = refuse(kValueRowUnfit, "Werte-String der DbTabelle zu lang !!!\n",
               formatLine("Werte-String der DbTabelle hat %zu Zeichen, h\xF6"
                          "chstens %zu --> Abbruch",
                          joined.size(), kDefinitionTextChars));
  } else {
    r = splitInto(kValues, joined, list);
  }
  if (r == 0) {
    if (const int32_t altered = firstAlteredValue(row, list); altered != 0) {
      clear(list);
      r = refuse(kValueRowUnfit, formatText("Wert %d der DbTabelle nicht ladbar !!!\n", altered),
                 formatLine("Wert %d der DbTabelle enth\xE4lt Anf\xFChrungszeichen oder "
                            "Zeilenende --> Abbruch",
                            altered));
    }
  }
  // The close keeps what the query did in the run's transaction; values of
  // a query whose work could not be kept are not loaded.
  const int32_t closed = database_.closeValueQuery();
  // A refusal found earlier wins over a failed close; the close is reported only when the values
  // were otherwise good.
  if (r == 0 && closed != 0) {
    clear(list);
    return reportQueryFailure(closed);
  }
  if (r != 0) return r;
  // The earlier list is released only now that nothing can fail any more, and the run state takes
  // over the new one.
  clear(state.entries.values);
  state.entries.values = list;
  if (state.verbose) console_.print(kValues.endText);
  return 0;
}

int32_t IniEntryBuilder::buildNamedList(RunState& state, const ListKind& kind,
                                        StringList*& target) const {
  if (state.verbose) console_.print(kind.startText);
  std::string joined;
  int32_t r = joinKeys(state, kind, joined);
  if (r != 0) return r;
  if (state.verbose) {
    if (kind.heading != nullptr) console_.print(kind.heading);
    console_.print(quotedLine(joined));
  }
  StringList* list = nullptr;
  // The split works on the joined text, so a double quote opened in one key can close in a later
  // one; the comma put between the two keys is then part of the field.
  r = splitInto(kind, joined, list);
  if (r != 0) return r;
  clear(target);
  target = list;
  if (state.verbose) console_.print(kind.endText);
  return 0;
}

int32_t IniEntryBuilder::buildTypeList(RunState& state) {
  return buildNamedList(state, kTypes, state.entries.types);
}

int32_t IniEntryBuilder::buildNameList(RunState& state) {
  return buildNamedList(state, kNames, state.entries.names);
}

}  // namespace ravlon
