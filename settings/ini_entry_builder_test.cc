/*
 * Runs the entry list builders against definition files written to a temporary directory and a
 * database double that records what it is asked. The tests compare the lists, the console text and
 * the log text, since the wording of a refusal is part of what they hold fast. Many walk a table
 * of cases, and those give each case a fresh run state or clear the recordings first, so that one
 * case cannot pass on what another left behind. The marker tests call placeTerminalPlaceholders
 * directly, without file or database.
 */
#include "settings/ini_entry_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/test_doubles.h"
#include "base/text.h"
#include "db/test_doubles.h"
#include "load/run_state.h"
#include "testing/test_support.h"

namespace ravlon {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// The value query as the builder sees it; the site query is not used.
class FakeDatabase : public testing::NullDatabase {
 public:
  // The three statuses are returned as they stand by open, fetch and close; 0 lets the step pass.
  int32_t openStatus = 0;
  int32_t fetchStatus = 0;
  int32_t closeStatus = 0;
  // Handed out by every fetch until a test changes it.
  ValueRow row;
  // Holds the statements after the markers were replaced, so its size also tells whether the
  // builder got as far as the database.
  std::vector<std::string> statements;
  std::string boundName;
  int fetches = 0;
  int closes = 0;

  // Overwrites only as many fields as it is given and sets the count to match; texts of a longer
  // row before it stay behind that count. `fields` must fit into the row, as the index is not
  // checked.
  void setRow(const std::vector<std::string>& fields) {
    row.fieldCount = static_cast<int32_t>(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) row.fields[i] = fields[i];
  }

  int32_t openValueQuery(std::string_view statement, std::string_view terminalName) override {
    // Recorded before the status is returned, so a refused statement is listed too.
    statements.emplace_back(statement);
    boundName = terminalName;
    return openStatus;
  }
  int32_t fetchValueRow(ValueRow& out) override {
    ++fetches;
    // The row is handed over whatever the status, which lets a failing fetch still say which item
    // could not be converted.
    out = row;
    return fetchStatus;
  }
  int32_t closeValueQuery() override {
    ++closes;
    return closeStatus;
  }
};

// Copies the items so that they can be compared as a whole; a null list gives an empty vector.
std::vector<std::string> itemsOf(const StringList* list) {
  std::vector<std::string> items;
  for (int32_t i = 0; i < itemCount(list); ++i) items.emplace_back(list->items[i]);
  return items;
}

// Gives each test its own directory, log, console, database and builder, with a run state for
// SQLITE that is quiet until a test sets `verbose`.
class EntryListsTest : public ::testing::Test {
 protected:
  // Stays the first member: the log and the builder take their paths from it when they are
  // initialised, and members are destroyed in reverse order, so the directory outlasts them.
  TempDir dir;
  RunLog log{dir.file("RavlonLog.txt"), dir.file("RavlonLog.bak")};
  testing::StringConsole console;
  FakeDatabase database;
  IniEntryBuilder builder{log, console, database, dir.path()};
  RunState state;

  EntryListsTest() {
    state.dbSystem = "SQLITE";
    state.terminalName = "term01";
  }
  // The assertion ends only this helper when the write fails; the calling test is marked as failed
  // but runs on.
  void writeDefinition(const std::string& content) {
    ASSERT_TRUE(writeFile(dir.file("RAVLONISTRY.SQLITE.INI"), content));
  }
  std::string logText() const { return readFile(log.logPath()); }
};

// Covers several rules at once: blanks around "=", a quoted comma inside a type, two names in one
// key, and SQL003 missing, so that SQL004 must not turn up in the statement.
const char* const kDefinition =
    "[REGVAL]\r\n"
    "SQL001=select Nr, Text,\r\n"
    "SQL002 = Ort from T where Name = '$parm01'\r\n"
    "SQL004=never read after the gap\r\n"
    "[TYPE]\r\n"
    "TYP001=STRING,\"A,B\"\r\n"
    "TYP002=INT\r\n"
    "[NAME]\r\n"
    "NAM001=Nummer, Text\r\n"
    "NAM002=Ort\r\n";

// The fetch reports a null, which still counts as success, and the terminal name holds a quote,
// which must reach the database as it is because it is bound and not written into the statement.
TEST_F(EntryListsTest, VerboseRunBuildsAllThreeListsWithItsTexts) {
  writeDefinition(kDefinition);
  state.verbose = true;
  state.terminalName = "o'neil";
  database.fetchStatus = ora::kNullFetched;
  database.setRow({" 17 ", "", "Halle\t"});

  ASSERT_EQ(builder.buildValueList(state), 0);
  ASSERT_EQ(builder.buildTypeList(state), 0);
  ASSERT_EQ(builder.buildNameList(state), 0);

  ASSERT_EQ(database.statements.size(), 1u);
  // The blank in front belongs to SQL001, the one before "Ort" to SQL002 and the last one to the
  // missing SQL003 that ended the loop.
  EXPECT_EQ(database.statements[0],
            " select Nr, Text, Ort from T where Name = " + std::string(kBuilderPlaceholder) + " ");
  EXPECT_EQ(database.boundName, "o'neil");
  EXPECT_EQ(database.closes, 1);
  // Blanks and the tab around the values are gone, while the empty second value keeps its place.
  EXPECT_EQ(itemsOf(state.entries.values), (std::vector<std::string>{"17", "", "Halle"}));
  EXPECT_EQ(itemsOf(state.entries.types), (std::vector<std::string>{"STRING", "A,B", "INT"}));
  EXPECT_EQ(itemsOf(state.entries.names), (std::vector<std::string>{"Nummer", "Text", "Ort"}));
  // The statement is shown as the file has it, with the marker still in it, and the names have no
  // heading line of their own.
  EXPECT_EQ(console.text(),
            "Liste mit Werten der Eintr\xE4"
            "ge erstellen:\n"
            "SQL-Statement :\n"
            "' select Nr, Text, Ort from T where Name = '$parm01' '\n"
            "Werteliste erstellt\n"
            "Liste mit Typen der Eintr\xE4"
            "ge erstellen:\n"
            "Typen-String: \n"
            "'STRING,\"A,B\",INT'\n"
            "Typen-Liste erstellt\n"
            "Liste mit Namen der Eintr\xE4"
            "ge erstellen:\n"
            "'Nummer, Text,Ort'\n"
            "Namen-Liste erstellt\n");
  // The log has one line per key read. The empty line after each group is the missing key that
  // ended the list: SQL003, TYP003 and NAM003.
  EXPECT_EQ(logText(),
            "select Nr, Text,\r\n"
            "Ort from T where Name = '$parm01'\r\n"
            "\r\n"
            "STRING,\"A,B\"\r\n"
            "INT\r\n"
            "\r\n"
            "Nummer, Text\r\n"
            "Ort\r\n"
            "\r\n");
}

// Same file and same successful builds as in the verbose test, so the empty texts show that only
// `verbose` brings the progress output.
TEST_F(EntryListsTest, QuietRunPrintsAndLogsNothing) {
  writeDefinition(kDefinition);
  database.setRow({"1", "2", "3"});
  ASSERT_EQ(builder.buildValueList(state), 0);
  ASSERT_EQ(builder.buildTypeList(state), 0);
  ASSERT_EQ(builder.buildNameList(state), 0);
  EXPECT_EQ(database.boundName, "term01");
  EXPECT_EQ(console.text(), "");
  EXPECT_EQ(logText(), "");
}

TEST_F(EntryListsTest, PlaceholdersTakeThePlaceOfTheMarker) {
  // "#" stands for the builder's placeholder in the expected texts.
  struct Case {
    const char* statement;
    SqlDialect dialect;
    const char* bound;
  };
  constexpr auto kLite = SqlDialect::kSqlite;
  constexpr auto kPg = SqlDialect::kPostgres;
  // The same characters count differently by dialect: square brackets are ordinary code for
  // Postgres and Oracle here, and "$$" opens no quoted text for Oracle. "$PARM01" and "$parm0"
  // stay as they are, because the marker is matched exactly and in full.
  const Case cases[] = {
      {" where a = '$parm01' ", kLite, " where a = # "},
      {" where a = $parm01 ", kPg, " where a = # "},
      {"a='$parm01' or b=$parm01 or c=($parm01)", kLite, "a=# or b=# or c=(#)"},
      {"'Terminal ' || $parm01", kPg, "'Terminal ' || #"},
      {"x[$parm01]", kPg, "x[#]"},
      {"$PARM01 $parm0 $parm1 'it''s'", kLite, "$PARM01 $parm0 $parm1 'it''s'"},
      {"$$ $parm01 $$ [$parm01]", SqlDialect::kOracle, "$$ # $$ [#]"},
      {"", kLite, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    std::string bound;
    MarkerFault fault;
    ASSERT_TRUE(placeTerminalPlaceholders(c.statement, c.dialect, bound, fault));
    std::string expected = c.bound;
    // Puts the real placeholder in for each "#". The loop ends only as long as the placeholder
    // holds no "#" itself.
    for (std::size_t at = expected.find('#'); at != std::string::npos; at = expected.find('#'))
      expected.replace(at, 1, kBuilderPlaceholder);
    EXPECT_EQ(bound, expected);
  }
}

TEST_F(EntryListsTest, MarkerThatCannotBecomeAPlaceholderIsRefused) {
  using Kind = MarkerFault::Kind;
  struct Case {
    const char* statement;
    SqlDialect dialect;
    Kind kind;
    std::size_t position;
  };
  constexpr auto kLite = SqlDialect::kSqlite;
  constexpr auto kPg = SqlDialect::kPostgres;
  // Positions count from 0 in the whole statement. In 'abc''$parm01''' the doubled quote at 4 and
  // 5 does not end the literal, so the marker at 6 is inside text. An unclosed literal reaches to
  // the end of the statement. Where several markers are at fault, as in "$parm01$parm01", the
  // first one is reported; its neighbour "$" already counts as a name character.
  const Case cases[] = {
      {"select 'Terminal $parm01'", kLite, Kind::kInsideText, 17},
      {"x like '$parm01%'", kPg, Kind::kInsideText, 8},
      {"'abc''$parm01'''", kLite, Kind::kInsideText, 6},
      {"\"$parm01\"", kPg, Kind::kInsideText, 1},
      {"[$parm01]", kLite, Kind::kInsideText, 1},
      {"x -- $parm01", kLite, Kind::kInsideText, 5},
      {"/* $parm01 */", kPg, Kind::kInsideText, 3},
      {"$q$ $parm01 $q$", kPg, Kind::kInsideText, 4},
      {"E'\\' $parm01'", kPg, Kind::kInsideText, 5},
      {"'open $parm01", kLite, Kind::kInsideText, 6},
      {"$parm012", kLite, Kind::kTouchesName, 0},
      {"a = $parm01x", kPg, Kind::kTouchesName, 4},
      {"a = x$parm01", kLite, Kind::kTouchesName, 5},
      {"$parm01_ $parm01# $parm01$", kLite, Kind::kTouchesName, 0},
      {"$parm01$parm01", kLite, Kind::kTouchesName, 0},
      {"E'$parm01'", kPg, Kind::kTouchesName, 2},
      {"nq'<$parm01>'", SqlDialect::kOracle, Kind::kInsideText, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    std::string bound;
    MarkerFault fault;
    EXPECT_FALSE(placeTerminalPlaceholders(c.statement, c.dialect, bound, fault));
    EXPECT_EQ(fault.kind, c.kind);
    EXPECT_EQ(fault.position, c.position);
  }
}

// The marker stands in the second key, so naming SQL002 shows that its position in the joined
// statement was led back to the right key.
TEST_F(EntryListsTest, RefusedMarkerNamesItsKeyAndEndsWithFive) {
  writeDefinition(
      "[REGVAL]\r\nSQL001=select RegTxt from T\r\nSQL002=where RegNam like '$parm01%'\r\n"
      "[TYPE]\r\nTYP001=STRING\r\n[NAME]\r\nNAM001=A\r\n");
  EXPECT_EQ(builder.buildValueList(state), kDefinitionTooLong);
  // The refusal comes before the query is opened, so no statement was recorded.
  EXPECT_TRUE(database.statements.empty());
  EXPECT_EQ(console.text(),
            "$parm01 in SQL002 kann kein Platzhalter werden (in Text, Name oder Kommentar) !!!\n");
  EXPECT_EQ(logText(), dir.file("RAVLONISTRY.SQLITE.INI") +
                           ": $parm01 in SQL002 von [REGVAL] steht in Text, Name oder Kommentar "
                           "--> Abbruch\r\n");
}

TEST_F(EntryListsTest, FileWithoutADefinitionGivesThreeAndSaysWhatItLacks) {
  const std::string file = dir.file("RAVLONISTRY.SQLITE.INI");
  const std::string unreadable = "Eintragsdatei " + file +
                                 " kann nicht gelesen werden (Arbeitsverzeichnis " +
                                 currentDirectory() + ") !!!\n";
  const std::string noStatement =
      "Eintragsdatei " + file +
      " definiert kein SQL-Statement ([REGVAL] SQL001 fehlt oder ist leer) !!!\n";
  const std::string noTypes =
      "Eintragsdatei " + file + " definiert keine Typen ([TYPE] TYP001 fehlt oder ist leer) !!!\n";
  const std::string noNames =
      "Eintragsdatei " + file + " definiert keine Namen ([NAME] NAM001 fehlt oder ist leer) !!!\n";
  // The messages follow one another in the order in which the loop below calls the three builds.
  const std::string lacksAll = noStatement + noTypes + noNames;
  struct Case {
    const char* name;
    const char* content;  // null: no file at all
    int32_t values, types, names;
    std::string console;
  };
  // Without a file the refusal speaks of reading; with one it names the first key. The rows with
  // lower-case keys and with a blank before the headers show that neither is accepted as a
  // definition. In the last row the statement is built although the other two lists fail.
  const Case cases[] = {
      {"no file", nullptr, 3, 3, 3, unreadable + unreadable + unreadable},
      {"empty file", "", 3, 3, 3, lacksAll},
      {"sections without their first keys",
       "[REGVAL]\nSQL002=x\n[TYPE]\nTYP002=x\n[NAME]\nNAM002=x\n", 3, 3, 3, lacksAll},
      {"first keys empty", "[REGVAL]\nSQL001=\n[TYPE]\nTYP001=  \n[NAME]\nNAM001=\n", 3, 3, 3,
       lacksAll},
      {"keys in lower case", "[REGVAL]\nsql001=x\n[TYPE]\ntyp001=x\n[NAME]\nnam001=x\n", 3, 3, 3,
       lacksAll},
      {"headers after a blank", " [REGVAL]\nSQL001=x\n [TYPE]\nTYP001=x\n [NAME]\nNAM001=x\n", 3, 3,
       3, lacksAll},
      {"only REGVAL", "[REGVAL]\nSQL001=select 1\n", 0, 3, 3, noTypes + noNames},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes away the file of the case before, without which the case with no file would have
    // nothing to test.
    std::remove(file.c_str());
    if (c.content != nullptr) writeDefinition(c.content);
    database.statements.clear();
    database.setRow({"v"});
    console.clear();
    // A new state begins with null lists, so lists that are still null afterwards were not built.
    RunState fresh;
    fresh.dbSystem = "SQLITE";
    EXPECT_EQ(builder.buildValueList(fresh), c.values);
    EXPECT_EQ(builder.buildTypeList(fresh), c.types);
    EXPECT_EQ(builder.buildNameList(fresh), c.names);
    // The statement may reach the database only in the case that defines one.
    EXPECT_EQ(database.statements.size(), c.values == 0 ? 1u : 0u);
    EXPECT_EQ(fresh.entries.types, nullptr);
    EXPECT_EQ(fresh.entries.names, nullptr);
    // Said on the console always, and in the log in words of its own.
    EXPECT_EQ(console.text(), c.console);
  }
  // The log is not cleared between the cases, so it is searched for one line instead of compared
  // as a whole.
  EXPECT_NE(logText().find(file + ": keine Namen, [NAME] NAM001 fehlt oder ist leer --> Abbruch"),
            std::string::npos)
      << logText();
  EXPECT_NE(logText().find("Eintragsdatei " + file + " nicht lesbar, Arbeitsverzeichnis "),
            std::string::npos);
}

#ifndef _WIN32  // Windows' file systems match names in any case themselves
TEST_F(EntryListsTest, DefinitionFileInAnotherCaseIsReadWhenItIsTheOnlyOne) {
  ASSERT_TRUE(writeFile(dir.file("ravlonistry.sqlite.ini"), kDefinition));
  state.verbose = true;
  database.setRow({"1", "2", "3"});
  ASSERT_EQ(builder.buildValueList(state), 0);
  ASSERT_EQ(builder.buildTypeList(state), 0);
  EXPECT_EQ(itemsOf(state.entries.types), (std::vector<std::string>{"STRING", "A,B", "INT"}));
  // Said once, in the verbose console only.
  const std::string note = "Eintragsdatei " + dir.file("RAVLONISTRY.SQLITE.INI") +
                           " nicht vorhanden, verwende " + dir.file("ravlonistry.sqlite.ini") +
                           "\n";
  // Two builds have looked the file up by now. The first search must find the note and the second,
  // starting one character later, must not.
  const std::size_t at = console.text().find(note);
  ASSERT_NE(at, std::string::npos) << console.text();
  EXPECT_EQ(console.text().find(note, at + 1), std::string::npos) << console.text();

  // A second file in yet another case: neither is taken, both are named.
  ASSERT_TRUE(writeFile(dir.file("Ravlonistry.Sqlite.Ini"), kDefinition));
  console.clear();
  // A quiet state shows that an ambiguous name is reported without `verbose`, unlike the note
  // about another case.
  RunState quiet;
  quiet.dbSystem = "SQLITE";
  EXPECT_EQ(builder.buildValueList(quiet), kNoDefinition);
  EXPECT_EQ(console.text(), "Eintragsdatei " + dir.file("RAVLONISTRY.SQLITE.INI") +
                                " nicht eindeutig: Ravlonistry.Sqlite.Ini und "
                                "ravlonistry.sqlite.ini (Arbeitsverzeichnis " +
                                currentDirectory() + ") !!!\n");
}
#endif

TEST_F(EntryListsTest, DefinitionFileNameIsShownEscaped) {
  // DB_SYSTEM deciphered under a wrong key can hold any byte.
  RunState fresh;
  // The hex escape ends at "[", which is no hex digit, so the name holds one ESC byte followed by
  // "[2J". No such file exists here, which brings the name into the refusal.
  fresh.dbSystem = "PG\x1B[2J";
  EXPECT_EQ(builder.buildValueList(fresh), kNoDefinition);
  EXPECT_NE(console.text().find("RAVLONISTRY.PG\\x1B[2J.INI kann nicht gelesen werden"),
            std::string::npos)
      << console.text();
  // The raw byte must be missing from both outputs, not merely accompanied by its escaped form.
  EXPECT_EQ(console.text().find('\x1B'), std::string::npos);
  EXPECT_EQ(logText().find('\x1B'), std::string::npos);
}

TEST_F(EntryListsTest, DefinitionTextsAreShownEscapedAndUsedExactly) {
  // Each byte stands inside the statement, a type and a name; the verbose
  // log and console show it as the terminal's bytes are shown, while the
  // database and the lists get it as the file holds it (a comma list ends
  // at a CR).
  struct Case {
    const char* name;
    std::string byte;
    const char* shown;
    const char* listed;  // the text after "T" and "N" in the lists
  };
  // The bytes 0x80 to 0x9F appear as \xHH like the other control bytes, while those from 0xA0 on
  // are shown as they are. The CR row stands apart: the statement keeps the byte, but a comma list
  // ends there, so the type is "Ta" and not "Ta", CR, "z".
  const Case cases[] = {
      {"ESC", "\x1B", "\\x1B", "a\x1Bz"},
      {"BEL", "\x07", "\\x07", "a\x07z"},
      {"CSI", "\x9B", "\\x9B", "a\x9Bz"},
      {"DEL", "\x7F", "\\x7F", "a\x7Fz"},
      {"tab", "\t", "\\x09", "a\tz"},
      {"CR", "\r", "\\x0D", "a"},
      {"C1 first", "\x80", "\\x80", "a\x80z"},
      {"C1 last", "\x9F", "\\x9F", "a\x9Fz"},
      {"NBSP", "\xA0", "\xA0", "a\xA0z"},
      {"a umlaut", "\xE4", "\xE4", "a\xE4z"},
      {"y diaeresis", "\xFF", "\xFF", "a\xFFz"},
  };
  state.verbose = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string raw = "a" + c.byte + "z";
    const std::string shown = std::string("a") + c.shown + "z";
    writeDefinition("[REGVAL]\r\nSQL001=select '" + raw + "'\r\n[TYPE]\r\nTYP001=T" + raw +
                    "\r\n[NAME]\r\nNAM001=N" + raw + "\r\n");
    // Each case compares the log as a whole, so the lines of the case before have to go.
    std::remove(log.logPath().c_str());
    console.clear();
    database.statements.clear();
    database.setRow({"v"});
    ASSERT_EQ(builder.buildValueList(state), 0);
    ASSERT_EQ(builder.buildTypeList(state), 0);
    ASSERT_EQ(builder.buildNameList(state), 0);
    ASSERT_EQ(database.statements.size(), 1u);
    // The database gets the raw byte; escaping concerns only what is shown.
    EXPECT_EQ(database.statements[0], " select '" + raw + "' ");
    EXPECT_EQ(itemsOf(state.entries.types),
              (std::vector<std::string>{"T" + std::string(c.listed)}));
    EXPECT_EQ(itemsOf(state.entries.names),
              (std::vector<std::string>{"N" + std::string(c.listed)}));
    EXPECT_EQ(console.text(),
              "Liste mit Werten der Eintr\xE4"
              "ge erstellen:\n"
              "SQL-Statement :\n"
              "' select '" +
                  shown +
                  "' '\n"
                  "Werteliste erstellt\n"
                  "Liste mit Typen der Eintr\xE4"
                  "ge erstellen:\n"
                  "Typen-String: \n"
                  "'T" +
                  shown +
                  "'\n"
                  "Typen-Liste erstellt\n"
                  "Liste mit Namen der Eintr\xE4"
                  "ge erstellen:\n"
                  "'N" +
                  shown +
                  "'\n"
                  "Namen-Liste erstellt\n");
    // As in the verbose test, the empty line after each value comes from the second key, which is
    // missing.
    EXPECT_EQ(logText(),
              "select '" + shown + "'\r\n\r\nT" + shown + "\r\n\r\nN" + shown + "\r\n\r\n");
  }
}

TEST_F(EntryListsTest, EscapedDefinitionLineIsLoggedWhole) {
  // A line of the file at its limit of 118 characters, every byte of its
  // value an ESC: the log line grows to four times the value and is not cut
  // to the line buffer, which it never passes through.
  state.verbose = true;
  // "TYP001=" takes 7 of the 118 characters and leaves 111. Shown as four characters each, they
  // make a log line of 444.
  const std::string value(111, '\x1B');
  writeDefinition("[TYPE]\r\nTYP001=" + value + "\r\n");
  ASSERT_EQ(builder.buildTypeList(state), 0);
  std::string shown;
  for (std::size_t i = 0; i < value.size(); ++i) shown += "\\x1B";
  EXPECT_EQ(logText(), shown + "\r\n\r\n");
  EXPECT_NE(console.text().find("'" + shown + "'\n"), std::string::npos) << console.text();
  EXPECT_EQ(itemsOf(state.entries.types), (std::vector<std::string>{value}));
}

TEST_F(EntryListsTest, FileOfAnotherDatabaseSystemIsNotRead) {
  writeDefinition(kDefinition);
  // The system is part of the file name, so the builder now asks for RAVLONISTRY.ORACLE.INI, and
  // the SQLITE file next to it does not count.
  state.dbSystem = "ORACLE";
  EXPECT_EQ(builder.buildValueList(state), kNoDefinition);
}

TEST_F(EntryListsTest, RefusedStatementIsReportedAndNotFetched) {
  writeDefinition(kDefinition);
  database.openStatus = -942;
  // The database's own code comes back unchanged, not turned into one of the builder's statuses.
  EXPECT_EQ(builder.buildValueList(state), -942);
  EXPECT_EQ(database.fetches, 0);
  EXPECT_EQ(state.entries.values, nullptr);
  EXPECT_EQ(console.text(), "DbTabelle kann nicht geoeffnet werden, Fehler : -942\n");
  // The text already ends in a line end and the log adds its own, hence the empty line after it.
  EXPECT_EQ(logText(), "DbTabelle kann nicht geoeffnet werden, Fehler : -942\r\n\r\n");
}

TEST_F(EntryListsTest, MarkerFollowsTheRulesOfTheConnectedDatabase) {
  // An ODBC data source: the session, not DB_SYSTEM, tells its rules.
  state.dbSystem = "ODBC";
  const std::string file = dir.file("RAVLONISTRY.ODBC.INI");
  struct Case {
    SqlDialect dialect;
    const char* statement;
    int32_t result;
  };
  // The array statement passes for Postgres and the standard dialect, where "[" is a subscript,
  // and is refused for SQLite, where the text from "[" to the next "]" is a quoted name with the
  // marker inside. Dollar quotes in Postgres and q'[ ]' in Oracle enclose the marker in the same
  // way.
  const Case cases[] = {
      {SqlDialect::kPostgres, "select (array[$parm01,'b'])[1]", 0},
      {SqlDialect::kPostgres, "select $$ $parm01 $$", kDefinitionTooLong},
      {SqlDialect::kSqlite, "select (array[$parm01,'b'])[1]", kDefinitionTooLong},
      {SqlDialect::kOracle, "select q'[ $parm01 ]' from dual", kDefinitionTooLong},
      {SqlDialect::kStandard, "select (array[$parm01,'b'])[1]", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    ASSERT_TRUE(writeFile(file, std::string("[REGVAL]\nSQL001=") + c.statement +
                                    "\n[TYPE]\nTYP001=STRING\n[NAME]\nNAM001=A\n"));
    // Only this changes the reading of the statement; dbSystem stays ODBC and merely selects the
    // file.
    database.dialect = c.dialect;
    database.statements.clear();
    database.setRow({"v"});
    RunState fresh;
    fresh.dbSystem = state.dbSystem;
    EXPECT_EQ(builder.buildValueList(fresh), c.result);
    EXPECT_EQ(database.statements.size(), c.result == 0 ? 1u : 0u);
  }
}

TEST_F(EntryListsTest, ValuesOfAQueryWhoseWorkWasNotCommittedAreNotUsed) {
  writeDefinition(kDefinition);
  database.setRow({"1", "2", "3"});
  // Open and fetch succeed, so the values are already split when the close fails. They must be
  // dropped all the same, and the close is reported with the words of a failed open.
  database.closeStatus = -8177;
  EXPECT_EQ(builder.buildValueList(state), -8177);
  EXPECT_EQ(state.entries.values, nullptr);
  EXPECT_EQ(console.text(), "DbTabelle kann nicht geoeffnet werden, Fehler : -8177\n");
  EXPECT_EQ(logText(), "DbTabelle kann nicht geoeffnet werden, Fehler : -8177\r\n\r\n");
}

TEST_F(EntryListsTest, FetchStatusDecidesQuietly) {
  struct Case {
    int32_t fetch;
    int32_t result;
    int closes;
  };
  // A row with nulls is used like a full one and the query is closed. With no data or an error the
  // status comes back as it is, and the builder does not call closeValueQuery.
  const Case cases[] = {
      {0, 0, 1},
      {ora::kNullFetched, 0, 1},
      {ora::kNoData, ora::kNoData, 0},
      {-3114, -3114, 0},
  };
  writeDefinition(kDefinition);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fetch);
    database.fetchStatus = c.fetch;
    database.closes = 0;
    database.setRow({"a", "b"});
    RunState fresh;
    fresh.dbSystem = "SQLITE";
    EXPECT_EQ(builder.buildValueList(fresh), c.result);
    EXPECT_EQ(database.closes, c.closes);
    // The double hands out its two values even with a failing status, so a count of 0 shows that
    // the builder did not use them.
    EXPECT_EQ(itemCount(fresh.entries.values), c.result == 0 ? 2 : 0);
  }
  EXPECT_EQ(console.text(), "");
  EXPECT_EQ(logText(), "");
}

TEST_F(EntryListsTest, ValueWithoutLatin1FormIsReportedByItsSelectItem) {
  writeDefinition(kDefinition);
  database.fetchStatus = ora::kBadCharacter;
  // Counted from 1, so 2 means the second select item; 0 means that the item is not known.
  database.row.unconvertibleItem = 2;
  EXPECT_EQ(builder.buildValueList(state), ora::kBadCharacter);
  EXPECT_EQ(state.entries.values, nullptr);
  const std::string text =
      "Select-Element 2 der DbTabelle enth\xE4lt ein Zeichen ohne Latin-1-Form, Fehler : -29275\n";
  EXPECT_EQ(console.text(), text);
  // The console's single line end becomes CR LF in the log, followed by the one the log adds
  // itself.
  EXPECT_EQ(logText(), text.substr(0, text.size() - 1) + "\r\n\r\n");

  // A database that does not say which item it was.
  database.row.unconvertibleItem = 0;
  RunState fresh;
  fresh.dbSystem = "SQLITE";
  EXPECT_EQ(builder.buildValueList(fresh), ora::kBadCharacter);
  EXPECT_NE(console.text().find("Ein Select-Element der DbTabelle"), std::string::npos);
}

// Returns `count` key lines "<prefix>001=..." on, each value `width` characters.
std::string keyLines(const char* prefix, int count, int width, int first = 1) {
  std::string lines;
  for (int n = first; n < first + count; ++n) {
    lines += formatText("%s%03d=", prefix, n) + std::string(static_cast<std::size_t>(width), 'x') +
             "\r\n";
  }
  return lines;
}

TEST_F(EntryListsTest, DefinitionOverItsLimitsIsRefusedByName) {
  struct Case {
    std::string name;
    std::string content;
    // Lets one table drive all three builds; the loop calls it on the builder of the case.
    int32_t (IniEntryBuilder::*build)(RunState&);
    int32_t result;
    std::string consoleText;
    std::string logText;
  };
  const std::string file = dir.file("RAVLONISTRY.SQLITE.INI");
  // 20 pieces of 100 characters and one of 27 give, with a blank before
  // each and one at the end, a statement of exactly 2049 characters.
  const std::string fullStatement =
      "[REGVAL]\r\n" + keyLines("SQL", 20, 100) + "SQL021=" + std::string(27, 'x') + "\r\n";
  const Case cases[] = {
      {"statement at its limit", fullStatement, &IniEntryBuilder::buildValueList, 0, "", ""},
      {"statement one over",
       "[REGVAL]\r\n" + keyLines("SQL", 20, 100) + "SQL021=" + std::string(28, 'x') + "\r\n",
       &IniEntryBuilder::buildValueList, kDefinitionTooLong,
       "SQL-Statement aus [REGVAL] zu lang (bis SQL022) !!!\n",
       "SQL-Statement aus [REGVAL] hat bis SQL022 2050 Zeichen, h\xF6"
       "chstens 2049 --> Abbruch\r\n"},
      {"type text over", "[TYPE]\r\n" + keyLines("TYP", 25, 100), &IniEntryBuilder::buildTypeList,
       kDefinitionTooLong, "Typen-String aus [TYPE] zu lang (bis TYP021) !!!\n",
       "Typen-String aus [TYPE] hat bis TYP021 2120 Zeichen, h\xF6"
       "chstens 2049 --> Abbruch\r\n"},
      {"name text over", "[NAME]\r\n" + keyLines("NAM", 25, 100), &IniEntryBuilder::buildNameList,
       kDefinitionTooLong, "Namen-String aus [NAME] zu lang (bis NAM021) !!!\n",
       "Namen-String aus [NAME] hat bis NAM021 2120 Zeichen, h\xF6"
       "chstens 2049 --> Abbruch\r\n"},
      {"line over", "[REGVAL]\r\nSQL001=select\r\nSQL002=" + std::string(112, 'x') + "\r\n",
       &IniEntryBuilder::buildValueList, kDefinitionTooLong,
       "Zeile 3 in [REGVAL] der Eintragsdatei zu lang !!!\n",
       file + ": Zeile 3 in [REGVAL] hat 119 Zeichen, h\xF6"
              "chstens 118 --> Abbruch\r\n"},
      {"key text over", "[TYPE]\r\nTYP001=A\r\n" + std::string(40, 'T') + "=B\r\n",
       &IniEntryBuilder::buildTypeList, kDefinitionTooLong,
       "Schl\xFCssel in Zeile 3 von [TYPE] zu lang !!!\n",
       file + ": Schl\xFCssel in Zeile 3 von [TYPE] hat 40 Zeichen, h\xF6"
              "chstens 39 --> Abbruch\r\n"},
      {"quoted name over its field limit",
       "[NAME]\r\nNAM001=\"" + std::string(100, 'a') + "\r\nNAM002=" + std::string(100, 'b') +
           "\r\nNAM003=" + std::string(48, 'c') + "\"\r\n",
       &IniEntryBuilder::buildNameList, kDefinitionTooLong, "Feld 1 im Namen-String zu lang !!!\n",
       "Feld 1 im Namen-String aus [NAME] hat mehr als 249 Zeichen --> Abbruch\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeDefinition(c.content);
    std::remove(log.logPath().c_str());
    // A console and builder of its own for each case, so that the expected text is the whole
    // output.
    testing::StringConsole caseConsole;
    IniEntryBuilder caseBuilder(log, caseConsole, database, dir.path());
    database.statements.clear();
    database.setRow({"v"});
    RunState fresh;
    fresh.dbSystem = "SQLITE";
    EXPECT_EQ((caseBuilder.*c.build)(fresh), c.result);
    EXPECT_EQ(caseConsole.text(), c.consoleText);
    EXPECT_EQ(logText(), c.logText);
    if (c.result != 0) {
      // The limits are checked before the query is opened, so a refused definition leaves no trace
      // at the database.
      EXPECT_TRUE(database.statements.empty());
      EXPECT_EQ(fresh.entries.values, nullptr);
      EXPECT_EQ(fresh.entries.types, nullptr);
      EXPECT_EQ(fresh.entries.names, nullptr);
    }
  }
  // The recordings are cleared for each case and the last case is a refused one, so none may be
  // left.
  ASSERT_EQ(database.statements.size(), 0u);
}

TEST_F(EntryListsTest, ValueRowThatCannotBeListedUnchangedIsRefused) {
  // 20 fields of 65 and 10 of 66 characters join to exactly 2049 characters.
  std::vector<std::string> fullRow(30, std::string(65, 'v'));
  for (int i = 20; i < 30; ++i) fullRow[static_cast<std::size_t>(i)].push_back('w');
  std::vector<std::string> overRow = fullRow;
  overRow[0].push_back('u');
  struct Case {
    std::string name;
    std::vector<std::string> row;
    int32_t result;
    std::string consoleText;
    std::string logText;
  };
  // A quote does harm by its place. In say "hi" the one before "hi" closes the field early, so
  // item 2 differs; a""b comes back as a"b; and a line end cuts the list off in value 3. A quote
  // at the very end of the last value survives, because with the closing quote it reads as a
  // doubled one and the end of the list closes the field.
  const Case cases[] = {
      {"joined text at its limit", fullRow, 0, "", ""},
      {"joined text one over", overRow, kValueRowUnfit, "Werte-String der DbTabelle zu lang !!!\n",
       "Werte-String der DbTabelle hat 2050 Zeichen, h\xF6"
       "chstens 2049 --> Abbruch\r\n"},
      {"last value ending in a quote survives", {"a", "x\""}, 0, "", ""},
      {"value with quotes that would split",
       {"a", "say \"hi\"", "c"},
       kValueRowUnfit,
       "Wert 2 der DbTabelle nicht ladbar !!!\n",
       "Wert 2 der DbTabelle enth\xE4lt Anf\xFChrungszeichen oder Zeilenende --> Abbruch\r\n"},
      {"value with a doubled quote",
       {"a\"\"b"},
       kValueRowUnfit,
       "Wert 1 der DbTabelle nicht ladbar !!!\n",
       "Wert 1 der DbTabelle enth\xE4lt Anf\xFChrungszeichen oder Zeilenende --> Abbruch\r\n"},
      {"value with a line end",
       {"a", "b", "two\r\nlines"},
       kValueRowUnfit,
       "Wert 3 der DbTabelle nicht ladbar !!!\n",
       "Wert 3 der DbTabelle enth\xE4lt Anf\xFChrungszeichen oder Zeilenende --> Abbruch\r\n"},
      {"values with commas and blanks", {"a, b", " c "}, 0, "", ""},
  };
  writeDefinition("[REGVAL]\r\nSQL001=select *\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(log.logPath().c_str());
    testing::StringConsole caseConsole;
    IniEntryBuilder caseBuilder(log, caseConsole, database, dir.path());
    database.closes = 0;
    // Empties the whole row first, because setRow would leave the texts of the 30-field rows
    // behind the new count.
    database.row = ValueRow{};
    database.setRow(c.row);
    RunState fresh;
    fresh.dbSystem = "SQLITE";
    EXPECT_EQ(caseBuilder.buildValueList(fresh), c.result);
    // The query is closed in the refused cases as well, since the row had been fetched.
    EXPECT_EQ(database.closes, 1);
    EXPECT_EQ(caseConsole.text(), c.consoleText);
    EXPECT_EQ(logText(), c.logText);
    if (c.result == 0) {
      ASSERT_EQ(itemCount(fresh.entries.values), static_cast<int32_t>(c.row.size()));
      std::string expected = c.row.back();
      // The list holds trimmed values, so the expected text is trimmed too: " c " is found as "c".
      EXPECT_EQ(fresh.entries.values->items[c.row.size() - 1], trimBoth(expected));
    } else {
      EXPECT_EQ(fresh.entries.values, nullptr);
    }
  }
}

TEST_F(EntryListsTest, RebuildingReplacesTheEarlierList) {
  writeDefinition(kDefinition);
  database.setRow({"1", "2", "3"});
  ASSERT_EQ(builder.buildValueList(state), 0);
  ASSERT_EQ(builder.buildTypeList(state), 0);
  database.setRow({"4", "5", "6"});
  // Uses the same run state again, so this build meets the list of the first one.
  ASSERT_EQ(builder.buildValueList(state), 0);
  ASSERT_EQ(builder.buildTypeList(state), 0);
  EXPECT_EQ(itemsOf(state.entries.values), (std::vector<std::string>{"4", "5", "6"}));
  // Still 3 and not 6: the second build replaces the types and does not append to them.
  EXPECT_EQ(itemCount(state.entries.types), 3);
}

}  // namespace
}  // namespace ravlon
