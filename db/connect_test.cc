// connectDatabase: the login from the settings, the driver choice and the
// console texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "base/test_doubles.h"
#include "db/client_database.h"
#include "db/oracle_status.h"
#include "load/run_state.h"
#include "testing/db_test_support.h"

namespace ravlon {
namespace {

// Runs connectDatabase against settings held in a map. The reader it hands in captures the
// fixture, so a test can fill settings_ first and afterwards inspect which keys were read and what
// the console received.
class ConnectTest : public ::testing::Test {
 protected:
  // Returns a database whose settings come from `settings_`, noting each read.
  std::unique_ptr<ClientDatabase> database() {
    return std::make_unique<ClientDatabase>(
        console_,
        [this](std::string_view key, std::string_view settingsKey) {
          reads_.emplace_back(key);
          // Checks on every read that the key set by prepare travels from the run state to the
          // reader.
          EXPECT_EQ(settingsKey, "k3y");
          auto found = settings_.find(std::string(key));
          // A key the map lacks gives an empty secret, as the reader's contract asks for a missing
          // setting.
          return found == settings_.end() ? Secret() : Secret(found->second);
        },
        DbOptions{2});
  }

  static void prepare(RunState& s, bool verbose) {
    s.schema = "Kvsystem";
    s.verbose = verbose;
    s.settingsKey = "k3y";
  }

  testing::StringConsole console_;
  std::map<std::string, std::string> settings_;
  std::vector<std::string> reads_;
};

TEST_F(ConnectTest, OpensTheSqliteFileInTheUpperCasedSchema) {
  testing::TestDatabase db(testing::Driver::kSqlite);
  ASSERT_EQ(db.unavailable(), "");
  settings_ = {{"LOGIN", "u"}, {"PASS", "p"}, {"DB_SYSTEM", "Sqlite"}, {"NET8", db.service()}};
  // connectDatabase would drop a path of more than 41 characters and open with an empty service,
  // so the test could not reach its file.
  if (db.service().size() > kServiceNameChars) GTEST_SKIP() << "temporary path too long";
  // The local variable hides the fixture's method of the same name even in its own initializer,
  // hence the explicit this.
  auto database = this->database();
  RunState s;
  prepare(s, false);
  EXPECT_EQ(database->connectDatabase(s), 0);
  // Four reads in this order, one per setting, show that nothing is looked up twice.
  EXPECT_EQ(reads_, (std::vector<std::string>{"LOGIN", "PASS", "DB_SYSTEM", "NET8"}));
  EXPECT_EQ(s.schema, "KVSYSTEM");
  EXPECT_EQ(s.dbSystem, "Sqlite");
  EXPECT_EQ(console_.text(), "");
  // "No data" instead of -3114 shows that the call got past the connection guard to the statement
  // object.
  EXPECT_EQ(database->markLoadStart("T1", "20240101000000", "u", "Registry", 40), ora::kNoData);
  EXPECT_EQ(database->commitWork(), 1);
}

TEST_F(ConnectTest, FailureTexts) {
  const std::string net41(41, 'n');
  // The two codes tell the stages apart: -12154 comes from a driver that was found but could not
  // open the service, -12538 from a system name that led to no driver. Names of 41 and 42
  // characters sit on both sides of the NET8 limit, and the system name of 41 is one over its own
  // limit.
  const struct {
    const char* name;
    std::string dbSystem, net8;
    bool verbose;
    std::string console;
  } cases[] = {
      {"quiet", "SQLITE", "missing.db", false,
       "Datenbankverbindung fehlgeschlagen, Fehler: -12154\n"},
      {"verbose listing", "sqlite", "missing.db", true,
       "Datenbankverbindung fehlgeschlagen, Fehler: -12154\nDBSys   : sqlite\nUser    : "
       "scott\nPasswort: **********\nNet8    : missing.db\nSchema  : Kvsystem\n"},
      {"service of 41 used", "SQLITE", net41, true,
       "Datenbankverbindung fehlgeschlagen, Fehler: -12154\nDBSys   : SQLITE\nUser    : "
       "scott\nPasswort: **********\nNet8    : " +
           net41 + "\nSchema  : Kvsystem\n"},
      {"service of 42 ignored", "SQLITE", net41 + "n", true,
       "Datenbankverbindung fehlgeschlagen, Fehler: -12154\nDBSys   : SQLITE\nUser    : "
       "scott\nPasswort: **********\nNet8    : \nSchema  : Kvsystem\n"},
      {"unknown system", "INFORMIX", "x", false,
       "Datenbanksystem INFORMIX wird nicht unterst\xFC"
       "tzt\n"
       "Datenbankverbindung fehlgeschlagen, Fehler: -12538\n"},
      {"system over 40", std::string(41, 'S'), "x", false,
       "Datenbanksystem " + std::string(41, 'S') +
           " wird nicht unterst\xFC"
           "tzt\n"
           "Datenbankverbindung fehlgeschlagen, Fehler: -12538\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh console per case, so that the exact comparison sees this case's output alone.
    console_ = testing::StringConsole();
    settings_ = {
        {"LOGIN", "scott"}, {"PASS", "tiger-secret"}, {"DB_SYSTEM", c.dbSystem}, {"NET8", c.net8}};
    auto database = this->database();
    RunState s;
    prepare(s, c.verbose);
    EXPECT_NE(database->connectDatabase(s), 0);
    EXPECT_EQ(console_.text(), c.console);
    // Holds for the verbose cases as well, where the listing has a password line.
    EXPECT_EQ(console_.text().find("tiger-secret"), std::string::npos);
    // The name is stored before the driver is chosen, so it is kept after a failure, even when it
    // is too long to count.
    EXPECT_EQ(s.dbSystem, c.dbSystem);
  }
}

TEST_F(ConnectTest, OracleDriverThatCannotBeLoadedIsNamed) {
  ::setenv("RAVLON_ORACLE_ODBC_DRIVER", "Oracle 99 nowhere", 1);
  settings_ = {{"LOGIN", "scott"}, {"PASS", "tiger"}, {"DB_SYSTEM", "Oracle"}, {"NET8", "ORCL"}};
  RunState s;
  prepare(s, false);
  // The check is an EXPECT, so a failure does not end the test and the environment variable is
  // still removed before other tests run. The temporary database is gone after this statement; the
  // console belongs to the fixture and keeps the text.
  EXPECT_EQ(database()->connectDatabase(s), ora::kNoSuchDriver);
  ::unsetenv("RAVLON_ORACLE_ODBC_DRIVER");
  EXPECT_EQ(console_.text(),
            "ODBC-Treiber Oracle 99 nowhere kann nicht geladen werden\n"
            "Datenbankverbindung fehlgeschlagen, Fehler: -12538\n");
}

// The first test opens a SQLite file with a password of one character, so the 200 characters here
// are what brings the refusal.
TEST_F(ConnectTest, LoginOver199IsRefusedNotCut) {
  testing::TestDatabase db(testing::Driver::kSqlite);
  ASSERT_EQ(db.unavailable(), "");
  if (db.service().size() > kServiceNameChars) GTEST_SKIP() << "temporary path too long";
  settings_ = {{"LOGIN", "u"},
               {"PASS", std::string(200, 'p')},
               {"DB_SYSTEM", "SQLITE"},
               {"NET8", db.service()}};
  RunState s;
  prepare(s, false);
  EXPECT_EQ(database()->connectDatabase(s), ora::kLogonDenied);
}

// No connectDatabase is called, so neither driver nor statement object exists. fetchSite fails the
// same way without an opened cursor, because the connection is checked first. For commitWork the 0
// means failure.
TEST_F(ConnectTest, StatementsBeforeTheConnectFail) {
  auto database = this->database();
  ValueRow row;
  std::string site;
  EXPECT_EQ(database->markLoadStart("T1", "t", "u", "Registry", 40), -3114);
  EXPECT_EQ(database->writeLoadStatus("T1", "t", 1, 0), -3114);
  EXPECT_EQ(database->openValueQuery("select 1", "T1"), -3114);
  EXPECT_EQ(database->fetchSite(site), -3114);
  EXPECT_EQ(database->commitWork(), 0);
}

}  // namespace
}  // namespace ravlon
