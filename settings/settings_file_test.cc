/*
 * Checks the lookup of enciphered settings against real files in a temporary folder. Records are
 * enciphered with one test key, written out, and read back either through readSetting, which takes
 * section, key and index, or through readRunSetting, which also resolves the file name and reports
 * trouble. The parameterized cases cover record parsing and matching. The run tests cover what
 * reaches the console and the log, and rely on one RunState being passed to successive lookups,
 * because it remembers the resolved file and whether a problem was already reported.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/console.h"
#include "base/files.h"
#include "base/test_doubles.h"
#include "load/run_log.h"
#include "load/run_state.h"
#include "settings/blowfish.h"
#include "testing/test_support.h"

namespace ravlon {
namespace {

// Enciphers the test records and is passed to the lookups too; the two must agree for the plain
// text to come back. Being constexpr, it has its value before the record strings below are built
// at program start.
constexpr std::string_view kKey = "QWERTZU";

// Returns a record of the settings file with its value enciphered under kKey.
std::string record(const std::string& line1, const std::string& indexText, const std::string& key,
                   const std::string& plain, const std::string& end = "\r\n") {
  return line1 + end + indexText + ";" + key + ";" + encipherText(plain, kKey) + end;
}

// The four records of a working installation, in any order.
const std::string kLogin = record("DB;Login;", "1", "LOGIN", "ravlon");
// The separator in the plain value is enciphered with the rest, so it does not cut the record's
// line.
const std::string kPass = record("DB;Login;", "2", "PASS", "geheim;7");
// This record and the next share a section, so a lookup by that section depends on which comes
// first in the file.
const std::string kSystem = record("DB;Datenbank;", "3", "DB_SYSTEM", "ORA");
const std::string kNet8 = record("DB;Datenbank;", "4", "NET8", "kvs.example");

// One key to ask for and its deciphered value; an empty one stands for a key that no record
// answers.
struct Lookup {
  const char* key;
  std::string expected;
};

// A whole file content with the lookups made on it. The name becomes part of the test's name, so
// it must be unique and hold only letters, digits and underscores.
struct Case {
  const char* name;
  std::string content;
  std::vector<Lookup> lookups;  // each made the way the database login is read
};

// GoogleTest picks this overload by the argument's type and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Computes the expected text with the decipher functions themselves. A case using it therefore
// checks that the whole field, separators included, is deciphered, not what the cipher makes of
// it.
std::string decipheredWhole(const std::string& field) {
  std::string output;
  decipherText(field, output, kKey);
  return plainValue(output);
}

// The lookups use an empty section and index 0, and a record matches when its section, key or
// index equals the one asked for. A first record with index 0, an index read as 0 such as "abc",
// or an empty section thus answers every key: with "0;OTHER" in front, both LOGIN and PASS give
// "first". An odd line at the end forms no record, so PASS there stays empty.
std::vector<Case> cases() {
  const std::string tail = encipherText("X", kKey);
  return {
      {"RecordsInAnyOrder",
       kNet8 + kPass + kLogin + kSystem,
       {{"LOGIN", "ravlon"}, {"PASS", "geheim;7"}, {"DB_SYSTEM", "ORA"}, {"NET8", "kvs.example"}}},
      {"LineFeedOnlyLineEnds",
       record("DB;Login;", "1", "LOGIN", "ravlon", "\n") + record("DB;S;", "2", "PASS", "pw", "\n"),
       {{"LOGIN", "ravlon"}, {"PASS", "pw"}}},
      {"FirstRecordWithIndexZeroMatchesEveryLookup",
       record("DB;Login;", "0", "OTHER", "first") + kLogin + kPass,
       {{"LOGIN", "first"}, {"PASS", "first"}}},
      {"FirstRecordWithNonNumericIndexMatchesEveryLookup",
       record("DB;Login;", "abc", "OTHER", "first") + kLogin,
       {{"LOGIN", "first"}, {"NET8", "first"}}},
      {"IndexWithBlankAndSignReadsAsZero",
       record("DB;Login;", " +0x", "OTHER", "first") + kLogin,
       {{"LOGIN", "first"}}},
      {"FirstRecordWithOneSeparatorInLineOneHasEmptySection",
       record("DB Login;", "7", "OTHER", "first") + kLogin,
       {{"LOGIN", "first"}, {"PASS", "first"}}},
      {"AdjacentSeparatorsGiveAnEmptySection",
       record("DB;;Login", "7", "OTHER", "first") + kLogin,
       {{"LOGIN", "first"}}},
      {"KeyWithLeadingBlankDoesNotMatch",
       record("DB;Login;", "1", " LOGIN", "blank") + record("DB;Login;", "2", "LOGIN", "exact"),
       {{"LOGIN", "exact"}}},
      {"KeyComparisonDistinguishesCase",
       record("DB;Login;", "1", "login", "lower") + kLogin,
       {{"LOGIN", "ravlon"}}},
      {"FurtherSeparatorsBelongToTheValue",
       "DB;Login;\r\n1;LOGIN;" + tail + ";" + tail + "\r\n",
       {{"LOGIN", decipheredWhole(tail + ";" + tail)}}},
      {"LastLineWithoutLineEnd",
       kLogin + "DB;Login;\r\n2;PASS;" + encipherText("pw", kKey),
       {{"PASS", "pw"}}},
      {"OddNumberOfLinesIgnoresTheLastLine",
       kLogin + "2;PASS;" + encipherText("pw", kKey) + "\r\n",
       {{"PASS", ""}, {"LOGIN", "ravlon"}}},
      {"KeyInNoRecord", kLogin + kPass, {{"NET8", ""}}},
      {"EmptyFile", "", {{"LOGIN", ""}}},
      {"OverLongLinesKeepRecordsTogether",
       record("DB;" + std::string(500, 'S') + ";", std::string(40, '5'), "K", "long") +
           record("DB;Login;", "1", "LOGIN", std::string(150, 'v')),
       {{"LOGIN", std::string(150, 'v')}, {"K", "long"}}},
      {"IndexOutsideTheIntegerRangeMatchesNoIndex",
       record("DB;Login;", "-99999999999", "OTHER", "huge") + kLogin,
       {{"LOGIN", "ravlon"}}},
      {"FirstOfTwoMatchingRecordsWins",
       record("DB;Login;", "1", "LOGIN", "first") + record("DB;Login;", "2", "LOGIN", "second"),
       {{"LOGIN", "first"}}},
  };
}

class ReadSettingTest : public ::testing::TestWithParam<Case> {};

TEST_P(ReadSettingTest, LooksUpByEmptySectionKeyOrIndexZero) {
  ravlon::testing::TempDir dir;
  const std::string path = dir.file("Morvane.Ini");
  ASSERT_TRUE(ravlon::testing::writeFile(path, GetParam().content));
  for (const Lookup& lookup : GetParam().lookups) {
    SCOPED_TRACE(lookup.key);
    // Opens the file again for each key, so no lookup depends on where the one before stopped
    // reading.
    EXPECT_EQ(readSetting("", lookup.key, 0, path, kKey).view(), lookup.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ReadSettingTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// readSetting drops the failure status and returns the value that the lookup cleared at its start,
// so a caller cannot tell a missing file from a missing record.
TEST(ReadSettingFileTest, MissingFileGivesEmptyValues) {
  ravlon::testing::TempDir dir;
  EXPECT_EQ(readSetting("", "LOGIN", 0, dir.file("none.ini"), kKey).view(), "");
  EXPECT_EQ(readSetting("", "LOGIN", 0, dir.path(), kKey).view(), "");  // a directory
}

// One matching field is enough, and the first record in file order wins: "Datenbank" fits the
// records of DB_SYSTEM and NET8 and gives "ORA". The sign of an index counts, so -4 does not find
// record 4.
TEST(ReadSettingFileTest, MatchesBySectionOrIndexAsWell) {
  ravlon::testing::TempDir dir;
  const std::string path = dir.file("Morvane.Ini");
  ASSERT_TRUE(ravlon::testing::writeFile(path, kLogin + kSystem + kNet8));
  EXPECT_EQ(readSetting("Datenbank", "none", 0, path, kKey).view(), "ORA");
  EXPECT_EQ(readSetting("none", "none", 4, path, kKey).view(), "kvs.example");
  EXPECT_EQ(readSetting("none", "none", -4, path, kKey).view(), "");
}

#ifndef _WIN32  // FIFOs and modes of POSIX
TEST(RunSettingTest, UnreadableSettingsFileIsReportedOnceWithPathAndFolder) {
  testing::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo.ini").c_str(), 0600), 0);  // would block a plain open
  ASSERT_EQ(::mkdir(dir.file("folder.ini").c_str(), 0700), 0);
  // Each name gets a fresh RunState, since the mark left by one unreadable file would silence the
  // report on the next.
  for (const char* name : {"missing.ini", "fifo.ini", "folder.ini"}) {
    SCOPED_TRACE(name);
    // The passes share one log path, so the file is removed first to keep an earlier pass's text
    // out of the comparison below.
    RunLog log(dir.file("log.txt"), dir.file("log.bak"));
    ::unlink(log.logPath().c_str());
    testing::StringConsole console;
    RunState state;
    state.settingsKey = std::string(kKey);
    const std::string path = dir.file(name);
    // After the first failure the later keys still try the file and give empty values; only
    // settingsUnreadable keeps the report from being repeated.
    for (const char* key : {"LOGIN", "PASS", "DB_SYSTEM", "NET8"}) {
      EXPECT_EQ(readRunSetting(key, path, state, log, console).view(), "");
    }
    const std::string text = "Einstellungsdatei " + path +
                             " kann nicht gelesen werden (Arbeitsverzeichnis " +
                             currentDirectory() + ")";
    EXPECT_EQ(console.text(), text + "\n");
    // The console gets the full text, the log only its first kLineBufferChars characters. Cutting
    // with substr matches this only while path and folder hold no bytes that are shown escaped.
    EXPECT_EQ(testing::readFile(log.logPath()), text.substr(0, kLineBufferChars) + "\r\n");
    EXPECT_TRUE(state.settingsUnreadable);
  }
}
#endif

TEST(RunSettingTest, ReadableSettingsFileSaysNothing) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::writeFile(dir.file("s.ini"), kLogin + kSystem));
  RunLog log(dir.file("log.txt"), dir.file("log.bak"));
  testing::StringConsole console;
  RunState state;
  state.settingsKey = std::string(kKey);
  EXPECT_EQ(readRunSetting("DB_SYSTEM", dir.file("s.ini"), state, log, console).view(), "ORA");
  // A key without a record is no failure: the lookup returns done with an empty value, so nothing
  // is printed or logged.
  EXPECT_EQ(readRunSetting("NET8", dir.file("s.ini"), state, log, console).view(), "");
  EXPECT_EQ(console.text(), "");
  EXPECT_FALSE(testing::fileExists(log.logPath()));
  EXPECT_FALSE(state.settingsUnreadable);
}

#ifndef _WIN32  // Windows' file systems match names in any case themselves
// The first lookup stores the matched path in the state and the second reuses it, which is why the
// notice appears once.
TEST(RunSettingTest, SettingsFileInAnotherCaseIsReadWhenItIsTheOnlyOne) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::writeFile(dir.file("MORVANE.INI"), kLogin + kSystem));
  RunLog log(dir.file("log.txt"), dir.file("log.bak"));
  testing::StringConsole console;
  RunState state;
  state.verbose = true;
  state.settingsKey = std::string(kKey);
  const std::string asked = dir.file("Morvane.Ini");
  EXPECT_EQ(readRunSetting("LOGIN", asked, state, log, console).view(), "ravlon");
  EXPECT_EQ(readRunSetting("DB_SYSTEM", asked, state, log, console).view(), "ORA");
  // Said once, on the verbose console only.
  EXPECT_EQ(console.text(), "Einstellungsdatei " + asked + " nicht vorhanden, verwende " +
                                dir.file("MORVANE.INI") + "\n");
  EXPECT_FALSE(testing::fileExists(log.logPath()));
  EXPECT_FALSE(state.settingsUnreadable);

  // Two files in other cases: neither is read, both are named, once.
  ASSERT_TRUE(testing::writeFile(dir.file("morvane.ini"), kLogin + kSystem));
  testing::StringConsole second;
  // A fresh state is needed, as the old one holds the path already matched and would not search
  // the folder again. The ambiguity is reported without verbose being set; the mark then keeps the
  // second lookup from searching and reporting anew.
  RunState again;
  again.settingsKey = std::string(kKey);
  EXPECT_EQ(readRunSetting("LOGIN", asked, again, log, second).view(), "");
  EXPECT_EQ(readRunSetting("DB_SYSTEM", asked, again, log, second).view(), "");
  EXPECT_EQ(second.text(),
            "Einstellungsdatei " + asked +
                " nicht eindeutig: MORVANE.INI und morvane.ini (Arbeitsverzeichnis " +
                currentDirectory() + ")\n");
  EXPECT_NE(testing::readFile(log.logPath()).find(" mehrdeutig: MORVANE.INI und morvane.ini"),
            std::string::npos);
  EXPECT_TRUE(again.settingsUnreadable);
}
#endif

TEST(RunSettingTest, ZeroByteEndsTheSettingsLine) {
  // The bytes after a zero byte never count: here they would be a second
  // value group.
  testing::TempDir dir;
  const std::string first = encipherText("ravlon", kKey);
  // The zero byte is added as a string of length 1, because a literal converted to std::string
  // would end at it and drop what follows.
  ASSERT_TRUE(testing::writeFile(dir.file("s.ini"), "DB;Login;\r\n1;LOGIN;" + first +
                                                        std::string(1, '\0') +
                                                        encipherText("-extra!", kKey) + "\r\n"));
  EXPECT_EQ(readSetting("", "LOGIN", 0, dir.file("s.ini"), kKey).view(), "ravlon");
}

}  // namespace
}  // namespace ravlon
