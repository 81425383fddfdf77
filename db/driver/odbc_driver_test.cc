// The ODBC driver on real drivers: the Oracle route with SQLite's ODBC
// driver registered under an Oracle name (the stand-in), a driver that
// cannot be loaded, logins that a connection string would misread, the text
// of each family, and a session the server ended.
#include "db/driver/odbc_driver.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>

#include "db/oracle_status.h"
#include "db/ravlon_sql.h"
#include "db/sql_hlp.h"
#include "testing/database_fixture.h"
#include "testing/db_test_support.h"

namespace ravlon {
namespace {

using testing::Driver;
using testing::TestDatabase;
using Item = std::optional<std::string>;

TEST(OracleConnectStringTest, PasswordBracedLoginAndServicePlain) {
  EXPECT_EQ(oracleConnectString("Oracle 19", "scott", "a;b}c{", "ORCL").view(),
            "DRIVER={Oracle 19};DBQ=ORCL;UID=scott;PWD={a;b}}c{};");
  EXPECT_EQ(oracleConnectString("Oracle {x}", "scott", "", "db1:1521/ORCL").view(),
            "DRIVER={Oracle {x}}};DBQ=db1:1521/ORCL;UID=scott;PWD={};");
  for (const char* bad : {"a;b", "{a}", "a=b", "a}"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(oracleConnectString("Oracle", bad, "p", "ORCL").view(), "");
    EXPECT_EQ(oracleConnectString("Oracle", "scott", "p", bad).view(), "");
  }
}

TEST(OracleConnectStringTest, FirstDriverBeginningWithOracle) {
  EXPECT_EQ(firstOracleDriver({"PostgreSQL ANSI", "Oracle in OraClient19", "Oracle 21"}),
            "Oracle in OraClient19");
  // The match is case-sensitive and at the start of the name only; in the list above the order
  // decides, not the number in the name.
  EXPECT_EQ(firstOracleDriver({"SQLite3", "oracle lower case", "MyOracle"}), "");
  EXPECT_EQ(firstOracleDriver({}), "");
}

// Sets or removes an environment variable for one test.
class ScopedVariable {
 public:
  // Keeps the pointer and not a copy, so `name` must outlive the object. A null `value` removes
  // the variable, which lets a test run as if it had never been set.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() { ::unsetenv(name_); }

 private:
  const char* name_;
};

class OracleRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::odbcConfigDir();
    db_ = std::make_unique<TestDatabase>(Driver::kSqlite);
    ASSERT_EQ(db_->unavailable(), "");
    ASSERT_EQ(db_->setup("insert into KVSYSTEM.KVS1140TRM (TrmNam, TrmDac) values ('T1', 0)"), 0);
  }

  // Returns the status of a whole session start on the Oracle route.
  int32_t open(OdbcDriver& client, std::string_view user = "scott",
               std::string_view password = "a;b}c{=") {
    // The file's path is the service name, so it must hold none of ";", "{", "}" and "=". The
    // default password holds all four, so that it depends on the braces.
    return openSession(client, user, password, db_->file(), "KVSYSTEM");
  }

  std::unique_ptr<TestDatabase> db_;
};

// SQLite's ODBC driver on Linux reads its file from "Database", not from
// Oracle's DBQ (measured): the stand-in is loaded and given the connection
// string, and refuses it as a file it cannot open, through SQLite's codes
// (the family its library's name tells before the connect).
TEST_F(OracleRouteTest, NamedDriverIsLoadedAndGivenTheConnectionString) {
  ScopedVariable driver(kOracleDriverVariable, testing::kOracleStandInDriver);
  OdbcDriver client(OdbcRoute::kOracle, DbOptions{2});
  EXPECT_EQ(open(client), ora::kServiceUnknown);
  EXPECT_EQ(client.missingDriver(), "");
  EXPECT_EQ(client.family(), OdbcFamily::kSqlite);
}

TEST_F(OracleRouteTest, WithoutTheVariableTheFirstOracleDriverIsTaken) {
  ScopedVariable driver(kOracleDriverVariable, nullptr);
  OdbcDriver client(OdbcRoute::kOracle, DbOptions{2});
  EXPECT_EQ(open(client), ora::kServiceUnknown);
  EXPECT_EQ(client.missingDriver(), "");
  EXPECT_EQ(client.family(), OdbcFamily::kSqlite);
}

TEST_F(OracleRouteTest, DriverThatCannotBeLoadedOrIsNotRegistered) {
  // A registered driver with an absent library is reported with its file in parentheses; an
  // unregistered name has no known file and stands alone.
  const struct {
    const char* driver;
    std::string missing;
  } cases[] = {
      {testing::kMissingDriver, std::string(testing::kMissingDriver) + " (" +
                                    testing::odbcConfigDir() + "/libmissing_odbc.so)"},
      {"Oracle 99 nowhere", "Oracle 99 nowhere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driver);
    ScopedVariable driver(kOracleDriverVariable, c.driver);
    OdbcDriver client(OdbcRoute::kOracle, DbOptions{2});
    EXPECT_EQ(open(client), ora::kNoSuchDriver);
    EXPECT_EQ(client.missingDriver(), c.missing);
  }
}

TEST_F(OracleRouteTest, LoginOrServiceThatWouldChangeTheConnectionStringIsRefused) {
  ScopedVariable driver(kOracleDriverVariable, testing::kOracleStandInDriver);
  // The first text would add a second DBQ if written as it is. A bad user counts as a refused
  // logon, a bad service (below) as an unknown service.
  for (const char* user : {"a;DBQ=/etc/passwd", "{x}", "a=b"}) {
    SCOPED_TRACE(user);
    OdbcDriver client(OdbcRoute::kOracle, DbOptions{2});
    EXPECT_EQ(open(client, user), ora::kLogonDenied);
  }
  OdbcDriver client(OdbcRoute::kOracle, DbOptions{2});
  EXPECT_EQ(client.connect("scott", "p", db_->file() + ";Timeout=1"), ora::kServiceUnknown);
}

TEST(OdbcDataSourceTest, UnknownDataSourceAndMissingDriverLibrary) {
  testing::odbcConfigDir();
  testing::addDataSource("ravlon_broken", {std::string("Driver=") + testing::kMissingDriver});
  OdbcDriver client(OdbcRoute::kDataSource, DbOptions{2});
  EXPECT_EQ(client.connect("u", "p", "ravlon_no_such_source"), ora::kServiceUnknown);
  EXPECT_EQ(client.missingDriver(), "");
  EXPECT_EQ(client.connect("u", "p", "ravlon_broken"), ora::kNoSuchDriver);
  // `rfind` with position 0 can match only at the start, so this tests a prefix and leaves open
  // what follows the name.
  EXPECT_EQ(client.missingDriver().rfind(testing::kMissingDriver, 0), 0u);
}

// Returns the first item of each row of `statement` with `binds`.
std::vector<Item> firstItems(DbDriver& client, const std::string& statement,
                             const std::vector<BindValue>& binds = {}, int32_t* status = nullptr) {
  // A row without items and a NULL first item both come out as an empty `Item`. Without `status`
  // the query's status is dropped, so a failure then shows only through the items.
  std::vector<QueryRow> rows;
  const int32_t r = testing::queryAll(client, statement, binds, rows);
  if (status != nullptr) *status = r;
  std::vector<Item> items;
  for (const QueryRow& row : rows) items.push_back(row.empty() ? Item() : row[0]);
  return items;
}

TEST(OdbcTextTest, SqliteDriverConvertsUtf8AndTakesOtherBytesAsTheyAre) {
  TestDatabase db(Driver::kOdbcSqlite);
  ASSERT_EQ(db.unavailable(), "");
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db.file().c_str(), &raw), SQLITE_OK);
  // UTF-8 as any ordinary tool writes it, a stored Latin-1 byte, a euro sign.
  ASSERT_EQ(sqlite3_exec(raw,
                         "insert into KVS113STO values ('S\xC3\xBC"
                         "d', 1);"
                         "insert into KVS113STO values ('\xFC', 2);"
                         "insert into KVS113STO values ('\xE2\x82\xAC', 3);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  auto session = db.session();
  ASSERT_TRUE(session);
  // The stored text takes four bytes in UTF-8 and the bound one three, so a match needs the
  // conversion. The literals are split before "d" because the hex escape would take it as a
  // further digit.
  EXPECT_EQ(firstItems(*session, "select StoNum from KVS113STO where StoNum = :s",
                       {BindValue::ofText("S\xFC"
                                          "d")}),
            std::vector<Item>{Item("S\xFC"
                                   "d")});
  EXPECT_EQ(firstItems(*session, "select StoNum from KVS113STO where StoSta = 2"),
            std::vector<Item>{Item("\xFC")});
  int32_t status = 0;
  firstItems(*session, "select StoNum from KVS113STO where StoSta = 3", {}, &status);
  EXPECT_EQ(status, ora::kBadCharacter);
  // The row ends with the item that has no Latin-1 form: its number names it.
  int32_t placeholders = 0;
  int32_t items = 0;
  ASSERT_EQ(session->prepareQuery("select StoSta, StoNum from KVS113STO where StoSta = 3",
                                  QueryKind::kFixed, placeholders),
            0);
  ASSERT_EQ(session->openQuery({}, items), 0);
  QueryRow row;
  EXPECT_EQ(session->fetchRow(row), ora::kBadCharacter);
  EXPECT_EQ(row.size(), 2u);
  session->closeQuery();
  // A Latin-1 literal in the statement matches the UTF-8 text.
  EXPECT_EQ(firstItems(*session,
                       "select StoSta from KVS113STO where StoNum = 'S\xFC"
                       "d'"),
            std::vector<Item>{Item("1")});
}

using OdbcPostgresTest = testing::OdbcPostgresFixture;

TEST_F(OdbcPostgresTest, TextIsLatin1BothWays) {
  auto session = db_->session();
  ASSERT_TRUE(session);
  ASSERT_EQ(db_->setup("create table KVSYSTEM.TXT (T varchar(20));"
                       "insert into KVSYSTEM.TXT values ('Gr\xFC\xDF')"),
            0);
  EXPECT_EQ(
      firstItems(*session, "select T from TXT where T = :s", {BindValue::ofText("Gr\xFC\xDF")}),
      std::vector<Item>{Item("Gr\xFC\xDF")});
  // A length of 4 means that the server counts both non-ASCII letters as one character each; their
  // UTF-8 bytes counted singly would give 6.
  EXPECT_EQ(firstItems(*session, "select length(T) from TXT"), std::vector<Item>{Item("4")});
  int32_t status = 0;
  firstItems(*session, "select chr(8364)", {}, &status);
  EXPECT_EQ(status, ora::kBadCharacter);
}

TEST_F(OdbcPostgresTest, LoginAndPasswordAreNeverParsed) {
  // What a connection string would misread connects as it is.
  const std::string user = "{kv;user}";
  const std::string password = "a;b}c{";
  ASSERT_TRUE(db_->admin("CREATE ROLE \"" + user + "\" LOGIN PASSWORD '" + password + "'"));
  // Bound to seconds a loaded machine's connect may take.
  OdbcDriver client(OdbcRoute::kDataSource, DbOptions{10});
  EXPECT_EQ(client.connect(user, password, db_->service()), 0);
  EXPECT_EQ(client.family(), OdbcFamily::kPostgres);
  EXPECT_EQ(client.connect(user, "wrong", db_->service()), ora::kLogonDenied);
  db_->admin("DROP ROLE IF EXISTS \"" + user + "\"");
}

TEST_F(OdbcPostgresTest, NothingListeningAtTheDataSourcesAddress) {
  const testing::RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  testing::addDataSource("ravlon_nobody",
                         {"Driver=PostgreSQL ANSI", "Servername=127.0.0.1",
                          "Port=" + std::to_string(refusing.port()), "Database=kv", "CommLog=0"});
  OdbcDriver client(OdbcRoute::kDataSource, DbOptions{2});
  EXPECT_EQ(client.connect(db_->login(), db_->password(), "ravlon_nobody"), ora::kNoListener);
}

TEST_F(OdbcPostgresTest, SessionEndedByTheServer) {
  for (const bool writeAfter : {true, false}) {
    SCOPED_TRACE(writeAfter ? "a write after the end" : "the commit right after the end");
    auto session = db_->session();
    ASSERT_TRUE(session);
    RavlonSql sql(*session);
    ASSERT_EQ(sql.markLoadStart("T9", "20240101000000", "meier", "Registry", 40), ora::kNoData);
    // The client finds out only at its next call to the server: the write in one round, the commit
    // in the other.
    db_->dropOtherSessions();
    if (writeAfter) {
      EXPECT_EQ(sql.markLoadEnd("T9", "20240101000000"), ora::kConnectionLost);
    }
    int32_t status = 0;
    // `commitWork` returns 0 even here and reports the failure through `status`, so both are
    // checked: a lost transaction must not pass for a committed one.
    EXPECT_EQ(commitWork(*session, status), 0);
    EXPECT_NE(status, 0);
  }
}

}  // namespace
}  // namespace ravlon
