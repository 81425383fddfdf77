// The statements of the run on both drivers, against real databases.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "base/interrupt.h"
#include "db/client_database.h"
#include "db/driver/odbc_driver.h"
#include "db/driver/postgres_driver.h"
#include "db/join_quoted_fields.h"
#include "db/oracle_status.h"
#include "db/ravlon_sql.h"
#include "db/sql_hlp.h"
#include "db/sql_text.h"
#include "testing/database_fixture.h"
#include "testing/db_test_support.h"

namespace ravlon {
namespace {

using testing::Driver;
using testing::TestDatabase;
using Item = std::optional<std::string>;

// Fourteen digits in the order of kRowTimestampFormat: 31 January 2024, 23:59:59. The tests
// compare it back as text.
constexpr const char* kStamp = "20240131235959";

// Gives each test a database of its own for the driver under test, with two terminal rows and one
// open session. Tests write through `sql_` and check through committedRow, which looks from
// outside that session.
class DatabaseTest : public ::testing::TestWithParam<Driver> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TestDatabase>(GetParam());
    RAVLON_REQUIRE_TEST_DATABASE(*db_);
    // T1 starts with status 7, progress 3 and not active, so that a test can tell a changed column
    // from an untouched one. The doubled quote in the second name is SQL's way to write O'Neil.
    ASSERT_EQ(db_->setup("insert into KVSYSTEM.KVS1140TRM (TrmNam, TrmDst, TrmDpg, TrmDac) "
                         "values ('T1', 7, 3, 0);"
                         "insert into KVSYSTEM.KVS1140TRM (TrmNam, TrmDst, TrmDpg, TrmDac) "
                         "values ('O''Neil', 0, 0, 0)"),
              0);
    session_ = db_->session();
    ASSERT_TRUE(session_);
    sql_ = std::make_unique<RavlonSql>(*session_);
  }

  // Returns the terminal row as another session sees it.
  std::vector<Item> committedRow(const std::string& terminal) {
    // A second session sees nothing that the first has not committed, which is what makes this a
    // check of the commit and not just of the update.
    auto other = db_->session();
    std::vector<QueryRow> rows;
    EXPECT_EQ(testing::queryAll(*other,
                                "select TrmDtd, TrmDbe, TrmDnm, TrmDtp, TrmDst, TrmDpg, TrmDac "
                                "from KVSYSTEM.KVS1140TRM where TrmNam = :t",
                                {BindValue::ofText(terminal)}, rows),
              0);
    // The tests index the result by the order of the select list: 1 is the user, 4 the status, 6
    // the active flag. For a terminal without a row it is empty, so such a name must not be
    // indexed.
    return rows.empty() ? std::vector<Item>{} : rows[0];
  }

  // The order of these three matters: members are destroyed from the last to the first, so the
  // statements go before their session and the session before its database.
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<DbDriver> session_;
  std::unique_ptr<RavlonSql> sql_;
};

TEST_P(DatabaseTest, StartMarkIsInvisibleUntilCommittedAndLeavesNullStatus) {
  ASSERT_EQ(sql_->markLoadStart("T1", kStamp, "meier", "Registry", 40), 0);
  // PostgreSQL keeps it in the run's transaction; SQLite commits each row
  // write at once, so that no load holds the file's write lock.
  EXPECT_EQ(committedRow("T1")[6], Item(GetParam() == Driver::kSqlite ? "1" : "0"));
  // Starts at -1 so that the 0 checked below can only come from commitWork.
  int32_t status = -1;
  EXPECT_EQ(commitWork(*session_, status), 1);
  EXPECT_EQ(status, 0);
  // The start mark resets what the setup wrote: status 7 becomes NULL and progress 3 becomes 0,
  // while the flag turns to 1.
  EXPECT_EQ(committedRow("T1"),
            (std::vector<Item>{Item(kStamp), Item("meier"), Item("Registry"), Item("40"),
                               std::nullopt, Item("0"), Item("1")}));
}

// Sends the extremes of the 32-bit status and the 16-bit progress through the binding and the
// column, then checks that the end mark leaves both alone.
TEST_P(DatabaseTest, StatusTakesAnyCodeAndEndMarkKeepsIt) {
  ASSERT_EQ(sql_->markLoadStart("T1", "20240101000000", "meier", "Registry", 40), 0);
  EXPECT_EQ(sql_->writeLoadStatus("T1", "20240101000001", INT32_MIN, -32768), 0);
  // Visible without a commitWork, because writeLoadStatus commits by itself.
  EXPECT_EQ(committedRow("T1")[4], Item("-2147483648"));
  EXPECT_EQ(sql_->writeLoadStatus("T1", "20240101000002", 10053, 32767), 0);
  ASSERT_EQ(sql_->markLoadEnd("T1", "20240101000003"), 0);
  int32_t status = 0;
  ASSERT_EQ(commitWork(*session_, status), 1);
  // The end mark changes the time stamp and the flag; user, load name, type, status 10053 and
  // progress 32767 stay from the earlier writes.
  EXPECT_EQ(committedRow("T1"),
            (std::vector<Item>{Item("20240101000003"), Item("meier"), Item("Registry"), Item("40"),
                               Item("10053"), Item("32767"), Item("0")}));
}

TEST_P(DatabaseTest, FailedStatusWriteStillCommitsTheStartMark) {
  ASSERT_EQ(sql_->markLoadStart("T1", kStamp, "meier", "Registry", 40), 0);
  // No row for this terminal: the update fails with 1403, the commit happens.
  EXPECT_EQ(sql_->writeLoadStatus("T9", kStamp, 5, 0), ora::kNoData);
  // No commitWork was called here, so on a driver that holds the start mark in a transaction it
  // was the failed write that committed it.
  EXPECT_EQ(committedRow("T1")[6], Item("1"));
}

// An update that matches no row is no error to the database itself; the three writes must still
// report it as kNoData.
TEST_P(DatabaseTest, TerminalWithoutRowGivesNoData) {
  EXPECT_EQ(sql_->markLoadStart("T9", kStamp, "meier", "Registry", 40), ora::kNoData);
  EXPECT_EQ(sql_->markLoadEnd("T9", kStamp), ora::kNoData);
  EXPECT_EQ(sql_->writeLoadStatus("T9", kStamp, 1, 0), ora::kNoData);
}

// The quote in the name has to arrive as data and must not end a literal. T1 keeps its status 7,
// so the write met one terminal and not both.
TEST_P(DatabaseTest, TerminalNameSelectsByExactlyThatName) {
  ASSERT_EQ(sql_->markLoadEnd("O'Neil", kStamp), 0);
  ASSERT_EQ(sql_->writeLoadStatus("O'Neil", kStamp, 12, 1), 0);
  EXPECT_EQ(committedRow("O'Neil")[4], Item("12"));
  EXPECT_EQ(committedRow("T1")[4], Item("7"));
}

TEST_P(DatabaseTest, SecondRunWaitsForTheFirstRunsLock) {
  ASSERT_EQ(sql_->markLoadStart("T1", kStamp, "first", "Registry", 40), 0);
  // The second session waits up to 2 seconds for a lock, well over the 300 milliseconds after
  // which the first one commits.
  auto second = db_->session(2);
  ASSERT_TRUE(second);
  RavlonSql secondSql(*second);
  // The commit has to come from another thread, since this one is blocked inside the second start
  // mark. Nothing else uses the first session until the join.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int32_t status = 0;
    commitWork(*session_, status);
  });
  const int32_t r = secondSql.markLoadStart("T1", kStamp, "second", "Registry", 40);
  releaser.join();
  EXPECT_EQ(r, 0);
  int32_t status = 0;
  EXPECT_EQ(commitWork(*second, status), 1);
  // The later writer wins: its update ran after the first one was committed and replaced the user
  // name.
  EXPECT_EQ(committedRow("T1")[1], Item("second"));
}

TEST_P(DatabaseTest, LockHeldPastTheWaitGivesBusy) {
  if (GetParam() == Driver::kSqlite) GTEST_SKIP() << "SQLite holds no lock between row writes";
  ASSERT_EQ(sql_->markLoadStart("T1", kStamp, "first", "Registry", 40), 0);
  // A wait of one second, and nobody releases the row, so the second start mark has to run into
  // its limit.
  auto second = db_->session(1);
  ASSERT_TRUE(second);
  RavlonSql secondSql(*second);
  EXPECT_EQ(secondSql.markLoadStart("T1", kStamp, "second", "Registry", 40), ora::kResourceBusy);
  // The first session is unharmed and commits its mark.
  int32_t status = 0;
  EXPECT_EQ(commitWork(*session_, status), 1);
  EXPECT_EQ(committedRow("T1")[1], Item("first"));
}

// PostgreSQL by itself refuses everything after an error until the transaction is rolled back. The
// driver has to confine the failure to the one statement, or the start mark would be lost with it.
TEST_P(DatabaseTest, FailedStatementKeepsTheTransactionsEarlierWork) {
  ASSERT_EQ(sql_->markLoadStart("T1", kStamp, "meier", "Registry", 40), 0);
  EXPECT_EQ(session_->executeFixed("update KVSYSTEM.KVS1140TRM set NoColumn=:b0 where TrmNam=:b1",
                                   {BindValue::ofText("x"), BindValue::ofText("T1")}),
            ora::kInvalidIdentifier);
  int32_t status = 0;
  EXPECT_EQ(commitWork(*session_, status), 1);
  EXPECT_EQ(committedRow("T1")[6], Item("1"));
}

TEST_P(DatabaseTest, UncommittedWorkIsRolledBackWhenTheSessionEnds) {
  ASSERT_EQ(sql_->markLoadStart("T1", kStamp, "meier", "Registry", 40), 0);
  // The statements object works on the session, so it has to go first. Ending the session without
  // a commit is the step under test.
  sql_.reset();
  session_.reset();
  // SQLite shows 1 because its row write was committed when it was made; for the other drivers the
  // open transaction vanishes and the setup's 0 remains.
  EXPECT_EQ(committedRow("T1")[6], Item(GetParam() == Driver::kSqlite ? "1" : "0"));
}

// The value query: the fetched row as the entry builder joins it.
struct ValueCase {
  const char* name;
  const char* statement;
  // The status expected of the fetch; opening has to succeed in every case of the table.
  int32_t status;
  int32_t fieldCount;
  const char* joined;
};

TEST_P(DatabaseTest, ValueQueryCases) {
  const ValueCase cases[] = {
      {"null item", "select 'a', null, 'c' from KVSYSTEM.KVS1140TRM where TrmNam=:parm01",
       ora::kNullFetched, 3, "\"a\",\"\",\"c\""},
      {"trimmed", "select '  a b\t', TrmNam from KVSYSTEM.KVS1140TRM where TrmNam=:parm01", 0, 2,
       "\"a b\",\"T1\""},
      {"first row only",
       "select TrmNam from KVSYSTEM.KVS1140TRM where TrmNam=:parm01 or TrmNam='O''Neil' "
       "order by TrmNam desc",
       0, 1, "\"T1\""},
      {"placeholder in literal and twice",
       "select ':parm01', TrmDst from KVSYSTEM.KVS1140TRM where TrmNam=:parm01 and "
       "TrmNam=:parm01 -- :parm01",
       0, 2, "\":parm01\",\"7\""},
      {"no row", "select TrmNam from KVSYSTEM.KVS1140TRM where TrmNam=:parm01 and 1=0",
       ora::kNoData, 1, "\"\""},
      {"one ending semicolon, blanks and comments behind it",
       "select TrmNam from KVSYSTEM.KVS1140TRM where TrmNam=:parm01 ; -- end\n /* done */ ", 0, 1,
       "\"T1\""},
      {"semicolons quoted, named and in comments",
       "select ';', TrmNam as \"a;b\" /* ; */ from KVSYSTEM.KVS1140TRM -- ;x\n"
       "where TrmNam=:parm01;",
       0, 2, "\";\",\"T1\""},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(sql_->openValueQuery(c.statement, "T1"), 0);
    ValueRow row;
    EXPECT_EQ(sql_->fetchValueRow(row), c.status);
    EXPECT_EQ(row.fieldCount, c.fieldCount);
    EXPECT_EQ(joinQuotedFields(row), c.joined);
    EXPECT_EQ(sql_->closeValueQuery(), 0);
  }
}

TEST_P(DatabaseTest, ValueQueryReadsOnlyTheRowsItFetches) {
  // (Measured: SQLite's ODBC driver, a test vehicle here, steps one row
  // ahead of the fetch in some of its states, whatever the tool asks.)
  if (GetParam() == Driver::kOdbcSqlite) GTEST_SKIP() << "SQLite's ODBC driver reads ahead";
  // The second row fails to compute; the first row is all the query reads.
  const char* statement =
      testing::onSqlite(GetParam())
          ? "select case when x = 1 then 'first' else abs(-9223372036854775807 - 1) end "
            "from (select 1 as x union all select 2) where :parm01 = :parm01"
          : "select 10 / (x - 2) from generate_series(1, 3) x where :parm01 = :parm01";
  // On PostgreSQL row 1 gives 10 / (1 - 2) = -10 and row 2 would divide by zero. On SQLite row 2
  // asks for the absolute value of the smallest 64-bit integer, which overflows. An error here or
  // in the fetch would show that a second row was computed.
  ASSERT_EQ(sql_->openValueQuery(statement, "T1"), 0);
  ValueRow row;
  EXPECT_EQ(sql_->fetchValueRow(row), 0);
  EXPECT_EQ(row.fields[0], testing::onSqlite(GetParam()) ? "first" : "-10");
  EXPECT_EQ(sql_->closeValueQuery(), 0);
  // The session goes on, its transaction unharmed.
  ASSERT_EQ(sql_->markLoadStart("T1", kStamp, "meier", "Registry", 40), 0);
  int32_t status = 0;
  EXPECT_EQ(commitWork(*session_, status), 1);
  EXPECT_EQ(committedRow("T1")[6], Item("1"));
}

TEST_P(DatabaseTest, EveryRowIsFetchedWhole) {
  // Nothing of one row is left in the next: a NULL after a text, a text
  // after a NULL, a shorter text after a longer one.
  std::vector<QueryRow> rows;
  ASSERT_EQ(testing::queryAll(*session_,
                              "select a, b from (select 1 as k, 'long text' as a, null as b "
                              "union all select 2, null, 'b' union all select 3, 'c', 'dd') t "
                              "order by k",
                              {}, rows),
            0);
  EXPECT_EQ(rows, (std::vector<QueryRow>{{Item("long text"), std::nullopt},
                                         {std::nullopt, Item("b")},
                                         {Item("c"), Item("dd")}}));
}

// Rebuilds the site table with two rows, of which the second fails to compute, to show that rows
// come one at a time.
TEST_P(DatabaseTest, SiteRowsStreamUntilTheFailingRow) {
  ASSERT_EQ(db_->setup("drop table KVSYSTEM.KVS113STO;"
                       "create table KVSYSTEM.KVS113STO (StoNum integer, StoSta integer);"
                       "insert into KVSYSTEM.KVS113STO values (1, 0);"
                       "insert into KVSYSTEM.KVS113STO values (2, 0)"),
            0);
  std::vector<QueryRow> rows;
  const char* statement = testing::onSqlite(GetParam())
                              ? "select case when StoNum = 1 then 'one' else "
                                "abs(-9223372036854775807 - 1) end from KVS113STO"
                              : "select 10 / (StoNum - 2) from KVS113STO";
  EXPECT_NE(testing::queryAll(*session_, statement, {}, rows), 0);
  // The call failed, yet row 1 was delivered before row 2 raised its error. A driver that gathered
  // the whole result first would leave this empty.
  ASSERT_EQ(rows.size(), 1u);
}

TEST_P(DatabaseTest, ValueQueryFieldWidth) {
  const std::string hundred(100, 'v');
  // The limit is met exactly and then passed by one: 100 characters are whole with status 0, and
  // 101 give -1406 with the same 100 characters in the field.
  for (const auto& [value, status] : {std::pair{hundred, 0}, std::pair{hundred + "w", -1406}}) {
    ASSERT_EQ(db_->setup("update KVSYSTEM.KVS1140TRM set TrmDnm='" + value + "' where TrmNam='T1'"),
              0);
    ASSERT_EQ(sql_->openValueQuery(
                  "select TrmDnm, 'z' from KVSYSTEM.KVS1140TRM where TrmNam=:parm01", "T1"),
              0);
    ValueRow row;
    EXPECT_EQ(sql_->fetchValueRow(row), status);
    EXPECT_EQ(row.fields[0], hundred);
    // The item after the cut one must still be filled, since a cut does not end the reading of the
    // row.
    EXPECT_EQ(row.fields[1], "z");
    sql_->closeValueQuery();
  }
}

TEST_P(DatabaseTest, ValueQueryRefusals) {
  std::string items = "select 1";
  // Builds a select list of 31 items, one more than the 30 that a ValueRow can hold.
  for (int i = 2; i <= 31; ++i) items += ", " + std::to_string(i);
  items += " from KVSYSTEM.KVS1140TRM where TrmNam=:parm01";
  const std::pair<std::string, int32_t> cases[] = {
      {items, ora::kTooManyValues},
      {"select from where :parm01", ora::kInvalidSql},
      {"select TrmNam from KVSYSTEM.NoTable where TrmNam=:parm01", ora::kNoSuchTable},
      {"select NoColumn from KVSYSTEM.KVS1140TRM where TrmNam=:parm01", ora::kInvalidIdentifier},
  };
  // These statements have to fail while being opened, so a caller learns of them before any fetch,
  // and with a code that tells the causes apart.
  for (const auto& [statement, status] : cases) {
    SCOPED_TRACE(statement);
    EXPECT_EQ(sql_->openValueQuery(statement, "T1"), status);
  }
  // After a refusal the session goes on.
  EXPECT_EQ(sql_->markLoadEnd("T1", kStamp), 0);
}

// A text the database cannot read, a text without a statement and a second
// statement (a further ";" included) are -900 on every route, nothing run.
TEST_P(DatabaseTest, StatementTextFaultsAreAlikeOnEveryRoute) {
  const char* cases[] = {
      // Syntax errors.
      "selec TrmNam from KVSYSTEM.KVS1140TRM where TrmNam = :parm01",
      "select TrmNam from from KVSYSTEM.KVS1140TRM",
      // No statement: nothing, blanks, comments, a lone ";".
      "",
      " \t ",
      " -- only a comment",
      " /* only */ -- comments\n ",
      " ; ",
      // A second statement behind the ";", or a further ";".
      "select 1; select 2",
      "select 1;select 2 -- two",
      "select 1; -- c\n delete from KVSYSTEM.KVS1140TRM",
      "select 1 ; /* c */ update KVSYSTEM.KVS1140TRM set TrmDst = 1",
      "select 1;;",
      "select 1; /* c */ ;",
      "update KVSYSTEM.KVS1140TRM set TrmDst = 1; select 1",
  };
  for (const char* statement : cases) {
    SCOPED_TRACE(statement);
    EXPECT_EQ(sql_->openValueQuery(statement, "T1"), ora::kInvalidSql);
  }
  // Nothing ran, and the session goes on.
  EXPECT_EQ(committedRow("T1")[4], Item("7"));
  EXPECT_EQ(sql_->markLoadEnd("T1", kStamp), 0);
}

// These forms are parameters to the database but not placeholders that the tool fills. SQLite
// would quietly read an unbound parameter as NULL, so such a statement has to be refused instead
// of run.
TEST_P(DatabaseTest, ParametersTheToolDoesNotBindAreRefused) {
  // Tests for the native SQLite driver alone, so SQLite over ODBC takes the second list.
  const bool lite = GetParam() == Driver::kSqlite;
  const std::vector<std::string> statements =
      lite ? std::vector<std::string>{"select ? from KVS1140TRM where TrmNam = :parm01",
                                      "select ?1 from KVS1140TRM where TrmNam = :parm01",
                                      "select :1",
                                      "select @x",
                                      "select $x",
                                      "select $PARM01"}
           : std::vector<std::string>{"select $1 from kvs1140trm where TrmNam = :parm01",
                                      "select $1::text"};
  for (const std::string& statement : statements) {
    SCOPED_TRACE(statement);
    EXPECT_EQ(sql_->openValueQuery(statement, "T1"), ora::kNotAllBound);
  }
}

TEST_P(DatabaseTest, BuilderPlaceholderAndFilePlaceholdersBindTheTerminalName) {
  // The builder's placeholder is set directly between `=` and `and` with no blanks added, and
  // mixed with a `:parm01` from a file. The `:x` in the literal and the `:y` in the comment must
  // not be counted, or the number of binds would not fit.
  const std::string form(kBuilderPlaceholder);
  std::vector<std::string> statements = {
      "select TrmNam, 'it''s :x' from KVSYSTEM.KVS1140TRM where TrmNam =" + form +
          "and TrmNam = :parm01 -- :y",
  };
  // For the native PostgreSQL driver alone: `[2:3]` and `::text` hold colons that a careless
  // search for placeholders would take for names.
  if (GetParam() == Driver::kPostgres) {
    // Slices and casts keep their colons.
    statements.push_back(
        "select TrmNam, array_to_string((array['a','b','c'])[2:3], ':')::text "
        "from KVSYSTEM.KVS1140TRM where TrmNam = " +
        form);
  }
  for (const std::string& statement : statements) {
    SCOPED_TRACE(statement);
    ASSERT_EQ(sql_->openValueQuery(statement, "T1"), 0);
    ValueRow row;
    EXPECT_EQ(sql_->fetchValueRow(row), 0);
    EXPECT_EQ(row.fields[0], "T1");
    sql_->closeValueQuery();
  }
}

TEST_P(DatabaseTest, ValueStatementThatIsNoQueryIsRefused) {
  const bool lite = testing::onSqlite(GetParam());
  const std::string copy = db_->service() + ".copy";
  std::vector<std::string> statements = {
      "delete from KVSYSTEM.KVS113STO returning 'x'",
      "update KVSYSTEM.KVS1140TRM set TrmDac = 5 where TrmNam = :parm01 returning TrmNam",
      "drop table KVSYSTEM.KVS113STO",
      "commit",
      "begin",
  };
  if (lite) {
    for (const char* s :
         {"pragma busy_timeout = 0", "pragma KVSYSTEM.locking_mode = EXCLUSIVE",
          "attach database ':memory:' as other", "detach database KVSYSTEM", "savepoint x"}) {
      statements.emplace_back(s);
    }
    statements.push_back("vacuum KVSYSTEM into '" + copy + "'");
  } else {
    statements.emplace_back(
        "with d as (delete from KVSYSTEM.KVS1140TRM returning 1) select * from d");
    statements.emplace_back("set search_path = public");
    // Described with select items, yet no query.
    statements.emplace_back("explain analyze delete from KVSYSTEM.KVS113STO");
    statements.emplace_back("show search_path");
  }
  // Inside the session's transaction too: its own write stays writable.
  ASSERT_EQ(sql_->markLoadStart("O'Neil", kStamp, "meier", "Registry", 40), 0);
  for (const std::string& statement : statements) {
    SCOPED_TRACE(statement);
    EXPECT_EQ(sql_->openValueQuery(statement, "T1"), ora::kWriteInReadOnly);
  }
  ASSERT_EQ(sql_->markLoadEnd("O'Neil", kStamp), 0);
  int32_t status = 0;
  EXPECT_EQ(commitWork(*session_, status), 1);
  EXPECT_EQ(committedRow("T1")[6], Item("0"));
  EXPECT_EQ(committedRow("O'Neil")[1], Item("meier"));
  std::vector<QueryRow> rows;
  EXPECT_EQ(testing::queryAll(*session_, "select count(*) from KVS113STO", {}, rows), 0);
  EXPECT_EQ(::access(copy.c_str(), F_OK), -1);
  // Outside a transaction the same.
  EXPECT_EQ(sql_->openValueQuery(statements[0], "T1"), ora::kWriteInReadOnly);
  EXPECT_EQ(sql_->markLoadStart("T1", kStamp, "meier", "Registry", 40), 0);
  EXPECT_EQ(commitWork(*session_, status), 1);
  EXPECT_EQ(committedRow("T1")[6], Item("1"));
}

// The PostgreSQL family's value query as the installation wrote it: a
// sequence, a row lock and a function that writes, each part of the run's
// transaction as an Oracle cursor's work is; read-only, the same queries are
// refused and change nothing.
class PostgresValueQueryTest : public DatabaseTest {
 protected:
  void SetUp() override {
    if (testing::onSqlite(GetParam())) GTEST_SKIP() << "PostgreSQL only";
    DatabaseTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_EQ(db_->setup("create sequence KVSYSTEM.load_no;"
                         "create table KVSYSTEM.noted (x integer);"
                         "create function KVSYSTEM.note() returns text language sql as "
                         "'insert into KVSYSTEM.noted values (1) returning ''noted''';"
                         "insert into KVSYSTEM.KVS113STO (StoNum, StoSta) values (1, 0)"),
              0);
  }

  // Returns the first item of the first row of `statement`, as another
  // session sees it.
  std::string seen(const std::string& statement) {
    auto other = db_->session();
    std::vector<QueryRow> rows;
    EXPECT_EQ(testing::queryAll(*other, statement, {}, rows), 0);
    return rows.empty() || !rows[0][0] ? std::string() : *rows[0][0];
  }

  // Returns the status of another session's lock on terminal T1's row,
  // taken without waiting.
  int32_t otherLocksT1() {
    auto other = db_->session();
    std::vector<QueryRow> rows;
    return testing::queryAll(
        *other, "select TrmNam from KVSYSTEM.KVS1140TRM where TrmNam = 'T1' for update nowait", {},
        rows);
  }

  // Returns the status of running `statement` as the value query through
  // `sql`, its first value in `value`.
  static int32_t valueOf(RavlonSql& sql, const std::string& statement, std::string& value) {
    int32_t r = sql.openValueQuery(statement, "T1");
    ValueRow row;
    if (r == 0) r = sql.fetchValueRow(row);
    value = row.fields[0];
    const int32_t closed = r == 0 ? sql.closeValueQuery() : 0;
    return r != 0 ? r : closed;
  }
};

TEST_P(PostgresValueQueryTest, QueryRunsAsWrittenInsideTheRunsTransaction) {
  std::string value;
  for (const char* number : {"1", "2"}) {
    ASSERT_EQ(valueOf(*sql_, "select nextval('KVSYSTEM.load_no') where :parm01 = :parm01", value),
              0);
    EXPECT_EQ(value, number);
  }
  ASSERT_EQ(valueOf(*sql_, "select KVSYSTEM.note()", value), 0);
  EXPECT_EQ(value, "noted");
  ASSERT_EQ(
      valueOf(*sql_, "select TrmNam from KVSYSTEM.KVS1140TRM where TrmNam = :parm01 for update",
              value),
      0);
  EXPECT_EQ(value, "T1");
  // Before the run commits, the write is not another session's to see and
  // the row lock is still the run's.
  EXPECT_EQ(seen("select count(*) from KVSYSTEM.noted"), "0");
  EXPECT_EQ(otherLocksT1(), ora::kResourceBusy);
  // The start mark on the row the query locked does not wait for itself;
  // the commit after it makes everything durable and ends the lock.
  ASSERT_EQ(sql_->markLoadStart("T1", kStamp, "meier", "Registry", 40), 0);
  int32_t status = 0;
  EXPECT_EQ(commitWork(*session_, status), 1);
  EXPECT_EQ(seen("select last_value from KVSYSTEM.load_no"), "2");
  EXPECT_EQ(seen("select count(*) from KVSYSTEM.noted"), "1");
  EXPECT_EQ(otherLocksT1(), 0);
  EXPECT_EQ(committedRow("T1")[1], Item("meier"));
}

// A run that ends before its start mark (unequal lists, a signal) ends its
// session without a commit: nothing the query did is left.
TEST_P(PostgresValueQueryTest, QueryWorkIsUndoneWhenTheSessionEndsBeforeACommit) {
  std::string value;
  ASSERT_EQ(valueOf(*sql_, "select KVSYSTEM.note()", value), 0);
  ASSERT_EQ(
      valueOf(*sql_, "select TrmNam from KVSYSTEM.KVS1140TRM where TrmNam = :parm01 for update",
              value),
      0);
  sql_.reset();
  session_.reset();
  EXPECT_EQ(seen("select count(*) from KVSYSTEM.noted"), "0");
  EXPECT_EQ(otherLocksT1(), 0);
}

// A start mark refused for another session's row lock undoes only itself:
// the query's work stays in the run's transaction and is committed once,
// by the run's first commit after it.
TEST_P(PostgresValueQueryTest, StartMarkRefusedForALockKeepsTheQueryWorkForOneCommit) {
  auto holder = db_->session();
  RavlonSql holderSql(*holder);
  ASSERT_EQ(holderSql.markLoadStart("T1", kStamp, "other", "Registry", 40), 0);
  auto run = db_->session(1);
  ASSERT_TRUE(run);
  RavlonSql runSql(*run);
  std::string value;
  ASSERT_EQ(valueOf(runSql, "select KVSYSTEM.note()", value), 0);
  EXPECT_EQ(runSql.markLoadStart("T1", kStamp, "meier", "Registry", 40), ora::kResourceBusy);
  int32_t status = 0;
  ASSERT_EQ(commitWork(*holder, status), 1);
  EXPECT_EQ(runSql.writeLoadStatus("T1", kStamp, 551, 0), 0);
  EXPECT_EQ(seen("select count(*) from KVSYSTEM.noted"), "1");
  ASSERT_EQ(runSql.markLoadEnd("T1", kStamp), 0);
  EXPECT_EQ(commitWork(*run, status), 1);
  EXPECT_EQ(seen("select count(*) from KVSYSTEM.noted"), "1");
  EXPECT_EQ(committedRow("T1"), (std::vector<Item>{Item(kStamp), Item("other"), Item("Registry"),
                                                   Item("40"), Item("551"), Item("0"), Item("0")}));
}

TEST_P(PostgresValueQueryTest, SecondStatementOrFailedQueryChangesNothing) {
  std::string value;
  const std::pair<const char*, int32_t> cases[] = {
      // A second statement behind a ";" is never run.
      {"select 1 where :parm01 = :parm01; delete from KVSYSTEM.KVS113STO", ora::kInvalidSql},
      {"select 1; select KVSYSTEM.note()", ora::kInvalidSql},
      // A write is no query; the driver's describe of it runs nothing.
      {"delete from KVSYSTEM.KVS113STO returning StoNum", ora::kWriteInReadOnly},
      // A query that fails after its function wrote leaves no write behind.
      {"select KVSYSTEM.note() || (1 / 0)::text", ora::kDivisionByZero},
  };
  for (const auto& [statement, status] : cases) {
    SCOPED_TRACE(statement);
    EXPECT_EQ(valueOf(*sql_, statement, value), status);
    sql_->closeValueQuery();
  }
  // Inside the session's transaction a failed query undoes only itself.
  ASSERT_EQ(sql_->markLoadStart("O'Neil", kStamp, "meier", "Registry", 40), 0);
  EXPECT_EQ(valueOf(*sql_, "select KVSYSTEM.note() || (1 / 0)::text", value), ora::kDivisionByZero);
  sql_->closeValueQuery();
  int32_t status = 0;
  EXPECT_EQ(commitWork(*session_, status), 1);
  EXPECT_EQ(committedRow("O'Neil")[1], Item("meier"));
  EXPECT_EQ(seen("select count(*) from KVSYSTEM.KVS113STO"), "1");
  EXPECT_EQ(seen("select count(*) from KVSYSTEM.noted"), "0");
  // The session goes on.
  ASSERT_EQ(valueOf(*sql_, "select nextval('KVSYSTEM.load_no')", value), 0);
  EXPECT_EQ(value, "1");
}

TEST_P(PostgresValueQueryTest, ReadOnlyQueryRefusesWhatWouldWrite) {
  RavlonSql preview(*session_, QueryKind::kReadOnly);
  std::string value;
  for (const char* statement :
       {"select nextval('KVSYSTEM.load_no')", "select KVSYSTEM.note()",
        "select TrmNam from KVSYSTEM.KVS1140TRM where TrmNam = :parm01 for update"}) {
    SCOPED_TRACE(statement);
    EXPECT_EQ(valueOf(preview, statement, value), ora::kWriteInReadOnly);
    preview.closeValueQuery();
  }
  ASSERT_EQ(
      valueOf(preview, "select TrmDst from KVSYSTEM.KVS1140TRM where TrmNam = :parm01", value), 0);
  EXPECT_EQ(value, "7");
  EXPECT_EQ(seen("select count(*) from KVSYSTEM.noted"), "0");
  EXPECT_EQ(seen("select nextval('KVSYSTEM.load_no')"), "1");
}

INSTANTIATE_TEST_SUITE_P(Drivers, PostgresValueQueryTest,
                         ::testing::Values(Driver::kPostgres, Driver::kOdbcPostgres),
                         [](const auto& info) { return testing::driverName(info.param); });

// The fixture fills terminals but no sites. Opening the cursor succeeds all the same, and the
// first fetch reports the end.
TEST_P(DatabaseTest, EmptySiteTableGivesNoData) {
  ASSERT_EQ(sql_->openSiteQuery(), 0);
  std::string site = "old";
  EXPECT_EQ(sql_->fetchSite(site), ora::kNoData);
  EXPECT_EQ(sql_->closeSiteQuery(), 0);
}

// Of seven rows three numbers remain. 30 is stored twice and comes once, 10 is kept in spite of
// its NULL status, 20 and 25 fall out by their status 4 and 8, and the row without a number is
// dropped. The order is numeric; as texts it would be 10, 30, 5.
TEST_P(DatabaseTest, SitesDistinctAscendingWithoutExcludedOrMissingNumbers) {
  ASSERT_EQ(db_->setup("insert into KVSYSTEM.KVS113STO values (30, 1);"
                       "insert into KVSYSTEM.KVS113STO values (10, null);"
                       "insert into KVSYSTEM.KVS113STO values (30, 2);"
                       "insert into KVSYSTEM.KVS113STO values (20, 4);"
                       "insert into KVSYSTEM.KVS113STO values (25, 8);"
                       "insert into KVSYSTEM.KVS113STO values (null, 1);"
                       "insert into KVSYSTEM.KVS113STO values (5, 0)"),
            0);
  ASSERT_EQ(sql_->openSiteQuery(), 0);
  std::vector<std::string> sites;
  std::string site;
  int32_t r;
  while ((r = sql_->fetchSite(site)) == 0) sites.push_back(site);
  // The loop ends on any status but 0, so this makes sure that it was the end of the rows and not
  // an error.
  EXPECT_EQ(r, ora::kNoData);
  EXPECT_EQ(sites, (std::vector<std::string>{"5", "10", "30"}));
  EXPECT_EQ(sql_->closeSiteQuery(), 0);
}

TEST_P(DatabaseTest, TextSiteNumbersLoseTrailingBlanksOnly) {
  ASSERT_EQ(db_->setup("drop table KVSYSTEM.KVS113STO;"
                       "create table KVSYSTEM.KVS113STO (StoNum varchar(20), StoSta integer);"
                       "insert into KVSYSTEM.KVS113STO values ('  7 \t ', 1);"
                       "insert into KVSYSTEM.KVS113STO values ('8', 3)"),
            0);
  ASSERT_EQ(sql_->openSiteQuery(), 0);
  std::string site;
  EXPECT_EQ(sql_->fetchSite(site), 0);
  // The blank, tab and blank after the 7 are removed and the two blanks before it stay, so the
  // caller gets leading blanks as they were stored.
  EXPECT_EQ(site, "  7");
  EXPECT_EQ(sql_->fetchSite(site), 0);
  EXPECT_EQ(site, "8");
  EXPECT_EQ(sql_->fetchSite(site), ora::kNoData);
}

TEST_P(DatabaseTest, ConnectFailures) {
  const std::string& service = db_->service();
  struct Case {
    const char* name;
    std::string user, password, service, schema;
    int32_t status;
  };
  std::vector<Case> cases = {
      {"unknown schema", db_->login(), db_->password(), service, "NOSUCHSCHEMA",
       testing::onSqlite(GetParam()) ? 0 : ora::kSchemaMissing},
      {"user over 199", std::string(200, 'u'), db_->password(), service, "KVSYSTEM",
       ora::kLogonDenied},
      {"no service", db_->login(), db_->password(), "", "KVSYSTEM", ora::kServiceUnknown},
  };
  if (testing::onSqlite(GetParam())) {
    cases.push_back(
        {"missing file", "u", "p", service + ".missing", "KVSYSTEM", ora::kServiceUnknown});
    if (!testing::onOdbc(GetParam())) {
      // The native driver opens none but a regular file: SQLite would take
      // a device's emptiness for an empty database.
      cases.push_back({"a device", "u", "p", "/dev/null", "KVSYSTEM", ora::kServiceUnknown});
    }
  } else {
    cases.push_back(
        {"wrong password", db_->login(), "wrong", service, "KVSYSTEM", ora::kLogonDenied});
    cases.push_back({"empty login", "", db_->password(), service, "KVSYSTEM", ora::kLogonDenied});
    cases.push_back({"unknown database", db_->login(), db_->password(), service + "_missing",
                     "KVSYSTEM", ora::kServiceUnknown});
    cases.push_back({"unknown service file entry", db_->login(), db_->password(),
                     "ravlon_no_such_service", "KVSYSTEM", ora::kServiceUnknown});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = makeDbDriver(testing::onOdbc(GetParam())     ? DbSystem::kOdbc
                               : testing::onSqlite(GetParam()) ? DbSystem::kSqlite
                                                               : DbSystem::kPostgres,
                               {10});  // a loaded machine's connect may take seconds
    EXPECT_EQ(openSession(*client, c.user, c.password, c.service, c.schema), c.status);
  }
}

TEST_P(DatabaseTest, SchemaQualifiedAndPlainNamesReachTheSameTables) {
  std::vector<QueryRow> rows;
  ASSERT_EQ(testing::queryAll(*session_, "select count(*) from KVS1140TRM", {}, rows), 0);
  // The setup inserted both rows under the qualified name, and the plain name has to count the
  // same 2.
  EXPECT_EQ(rows.at(0).at(0), Item("2"));
}

// Text encoding on SQLite, which holds text as UTF-8 by convention.
class SqliteTextTest : public ::testing::Test {
 protected:
  // Unlike DatabaseTest this inserts no terminal rows. That is why a write for T1 that gets
  // through the lock ends in kNoData in the tests below.
  void SetUp() override {
    db_ = std::make_unique<TestDatabase>(Driver::kSqlite);
    ASSERT_EQ(db_->unavailable(), "");
    session_ = db_->session();
    ASSERT_TRUE(session_);
    sql_ = std::make_unique<RavlonSql>(*session_);
  }
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<DbDriver> session_;
  std::unique_ptr<RavlonSql> sql_;
};

TEST_F(SqliteTextTest, StoredTextArrivesInLatin1) {
  // A quoted literal of 100 umlauts, each one byte in Latin-1 and two in UTF-8. Stored, it takes
  // 200 bytes, so the 100-character limit of a field has to be applied after the conversion.
  const std::string umlauts100 = "'" + std::string(100, '\xFC') + "'";
  struct Case {
    const char* name;
    std::string item;  // a select item, as the definition file writes it
    int32_t status;
    std::string field;
    // Counted within the case's own expression; 0 where no item is bad.
    int32_t badItem;
  };
  // Valid UTF-8 has to become Latin-1, bytes that are no valid UTF-8 are kept one by one, and
  // valid characters beyond Latin-1 are refused, not replaced.
  const Case cases[] = {
      {"umlauts", "X'4772C3BCC39F20476F7474'", 0, "Gr\xFC\xDF Gott", 0},
      {"100 umlauts fit 100 characters", umlauts100, 0, std::string(100, '\xFC'), 0},
      {"101 umlauts do not", "'\xFC' || " + umlauts100, ora::kValueCut, std::string(100, '\xFC'),
       0},
      {"Latin-1 bytes stored raw", "X'47FC'", 0, "G\xFC", 0},
      {"overlong C0 80 taken as bytes", "X'C080'", 0, "\xC0\x80", 0},
      {"surrogate ED A0 80 taken as bytes", "X'EDA080'", 0, "\xED\xA0\x80", 0},
      {"byte-order mark", "X'EFBBBF41'", ora::kBadCharacter, "", 1},
      {"euro sign", "'x' || char(8364)", ora::kBadCharacter, "", 1},
      {"decomposed umlaut", "'u' || char(776)", ora::kBadCharacter, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Blobs are read as their bytes, which is how a text of unknown
    // encoding arrives; the cast makes them text.
    const std::string item = c.item.rfind("X'", 0) == 0 ? "cast(" + c.item + " as text)" : c.item;
    // The condition holds since `:parm01` is bound to T1, so exactly one row comes back. The
    // literal 'a' puts the text under test in second place.
    ASSERT_EQ(sql_->openValueQuery("select 'a', " + item + " where :parm01 = 'T1'", "T1"), 0);
    ValueRow row;
    EXPECT_EQ(sql_->fetchValueRow(row), c.status);
    if (c.status != ora::kBadCharacter) {
      EXPECT_EQ(row.fields[1], c.field);
    } else {
      // The leading 'a' is item 1, so a bad item 1 of the case is reported as 2.
      EXPECT_EQ(row.unconvertibleItem, c.badItem + 1);
    }
    sql_->closeValueQuery();
  }
}

TEST_F(SqliteTextTest, StatementAndBoundTextsReachTheDatabaseAsUtf8) {
  // Rows as an ordinary tool writes them: UTF-8.
  ASSERT_EQ(db_->setup("insert into KVSYSTEM.KVS1140TRM (TrmNam, TrmDnm, TrmDac) values "
                       "(cast(X'53C3BC64' as text), cast(X'4772C3BC6E' as text), 0)"),
            0);
  // The row is found only when both the literal in the statement and the bound name were turned
  // into UTF-8. If either stayed in Latin-1 the fetch would give kNoData.
  ASSERT_EQ(sql_->openValueQuery(
                "select TrmDnm from KVSYSTEM.KVS1140TRM where TrmNam = :parm01 and TrmDnm = "
                "'Gr\xFCn'",
                "S\xFC"
                "d"),
            0);
  ValueRow row;
  EXPECT_EQ(sql_->fetchValueRow(row), 0);
  EXPECT_EQ(row.fields[0], "Gr\xFCn");
  sql_->closeValueQuery();
  // The row writes store the user name as UTF-8.
  ASSERT_EQ(sql_->markLoadStart("S\xFC"
                                "d",
                                kStamp,
                                "M\xFC"
                                "ller",
                                "Registry", 40),
            0);
  int32_t status = 0;
  ASSERT_EQ(commitWork(*session_, status), 1);
  std::vector<QueryRow> rows;
  ASSERT_EQ(testing::queryAll(*session_, "select hex(TrmDbe) from KVS1140TRM", {}, rows), 0);
  // Read back as hex so that no conversion on the way out can hide what was stored: the single
  // byte FC of the name has become C3 BC.
  EXPECT_EQ(rows.at(0).at(0), Item("4DC3BC6C6C6572"));
}

// Another process's write lock on the SQLite file, held until released.
class SqliteLockHolder {
 public:
  explicit SqliteLockHolder(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first
    // write. When opening or locking fails, `locked_` stays false, so tests check locked() before
    // they rely on the lock.
    locked_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // Closing also ends a transaction that was not released, so the lock cannot outlast the object.
  ~SqliteLockHolder() { sqlite3_close_v2(db_); }
  bool locked() const { return locked_; }
  // Gives up the lock but keeps the connection, which the destructor closes.
  void release() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

 private:
  sqlite3* db_ = nullptr;
  bool locked_ = false;
};

// Uses the steady clock, so that a change of the system time cannot falsify a measured wait.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Interleaves two loads that write to the same file. If the start mark of A held the write lock
// until its end mark, the start mark of B would run out of its one second and give kResourceBusy.
TEST_F(SqliteTextTest, RowWritesOfTwoLoadsDoNotWaitForEachOther) {
  ASSERT_EQ(db_->setup("insert into KVSYSTEM.KVS1140TRM (TrmNam, TrmDac) values ('A', 0);"
                       "insert into KVSYSTEM.KVS1140TRM (TrmNam, TrmDac) values ('B', 0)"),
            0);
  auto other = db_->session(1);
  ASSERT_TRUE(other);
  RavlonSql otherSql(*other);
  // Both loads are between their start marks and their end marks.
  ASSERT_EQ(sql_->markLoadStart("A", kStamp, "a", "Registry", 40), 0);
  ASSERT_EQ(otherSql.markLoadStart("B", kStamp, "b", "Registry", 40), 0);
  EXPECT_EQ(otherSql.writeLoadStatus("B", kStamp, 200, 1), 0);
  EXPECT_EQ(sql_->markLoadEnd("A", kStamp), 0);
  EXPECT_EQ(otherSql.markLoadEnd("B", kStamp), 0);
}

TEST_F(SqliteTextTest, LockHeldByAnotherProcessIsWaitedForWithinTheBound) {
  SqliteLockHolder holder(db_->service());
  ASSERT_TRUE(holder.locked());
  // The holder never releases during the first write, so the wait of one second has to run out.
  auto session = db_->session(1);
  ASSERT_TRUE(session);
  RavlonSql sql(*session);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sql.markLoadEnd("T1", kStamp), ora::kResourceBusy);
  // A little under the full second, to allow for small differences between the two ways of
  // measuring time.
  EXPECT_GE(secondsSince(start), 0.9);
  // Released during the wait: the write goes through.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.release();
  });
  // The lock comes free after 300 milliseconds of the one second. T1 has no row here, so kNoData
  // means that the update did run.
  EXPECT_EQ(sql.markLoadEnd("T1", kStamp), ora::kNoData);
  releaser.join();
}

TEST_F(SqliteTextTest, EndMarkReportsTheCommitThatAReaderBlocked) {
  // A reader inside a read transaction (the default journal mode): the end
  // mark's commit cannot take the file and fails after the wait.
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db_->service().c_str(), &reader, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
  // The transaction stays open after the select, and with it the shared lock that keeps a writer
  // from finishing its commit.
  ASSERT_EQ(
      sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM KVS1140TRM", nullptr, nullptr, nullptr),
      SQLITE_OK);
  auto session = db_->session(1);
  ASSERT_TRUE(session);
  RavlonSql sql(*session);
  // Expects the failure of the commit and not kNoData, although T1 has no row: a mark that could
  // not be committed must not look like a plain missing terminal.
  EXPECT_EQ(sql.markLoadEnd("T1", kStamp), ora::kResourceBusy);
  sqlite3_exec(reader, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(reader);
  // Nothing is left behind: the next write goes through.
  EXPECT_EQ(sql.markLoadEnd("T1", kStamp), ora::kNoData);
  int32_t status = -1;
  // A commit with nothing pending succeeds, so the failed write left no transaction half open.
  EXPECT_EQ(commitWork(*session, status), 1);
  EXPECT_EQ(status, 0);
}

// Returns true once this process can open no further descriptor.
bool useUpDescriptors() {
  const int next = ::dup(0);
  if (next < 0) return false;
  ::close(next);
  const rlimit limit{static_cast<rlim_t>(next), static_cast<rlim_t>(next)};
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Returns true once the folder of `file` is a read-only file system for
// this process (a mount namespace of its own; root only).
bool makeFolderReadOnly(const std::string& file) {
  const std::string folder = file.substr(0, file.rfind('/'));
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
         ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// A journal that cannot be opened (no descriptor left, a file system gone
// read-only) gives one code at the start mark and at the end mark, never
// the code of a file that does not exist.
TEST_F(SqliteTextTest, AJournalThatCannotBeOpenedGivesOneCodeAtTheStartAndTheEnd) {
  ASSERT_EQ(db_->setup("insert into KVSYSTEM.KVS1140TRM (TrmNam, TrmDac) values ('T1', 0)"), 0);
  const std::string file = db_->service();
  struct Case {
    const char* name;
    std::function<bool()> fault;
    int32_t code;
    bool needsRoot;
  };
  const Case cases[] = {
      {"no descriptor left", useUpDescriptors, ora::kIoError, false},
      {"read-only file system", [&] { return makeFolderReadOnly(file); }, ora::kReadOnly, true},
  };
  int writes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;
    for (const bool atTheEnd : {false, true}) {
      SCOPED_TRACE(atTheEnd ? "end mark" : "start mark");
      // A new time stamp each time: SQLite writes no page (and needs no
      // journal) for a row updated to the values it holds.
      const std::string stamp = "2024010100000" + std::to_string(++writes);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        auto session = db_->session(1);
        if (!session) ::_exit(90);
        RavlonSql sql(*session);
        if (atTheEnd && sql.markLoadStart("T1", kStamp, "u", "Registry", 40) != 0) ::_exit(91);
        if (!c.fault()) ::_exit(92);
        const int32_t r = atTheEnd ? sql.markLoadEnd("T1", stamp)
                                   : sql.markLoadStart("T1", stamp, "u", "Registry", 40);
        if (r != c.code) std::fprintf(stderr, "code %d\n", r);
        ::_exit(r == c.code ? 0 : 1);
      }
      int status = 0;
      ::waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
  }
}

// The cue a body gives right before the wait that the signal is to meet, so
// that a slow connect on a loaded machine never moves the signal before it.
using WaitCue = std::function<void()>;

// Runs `body` in a child process that has the run's signal handlers; sends
// it SIGTERM once `due` returns after the body's cue (before anything when
// `due` is empty) and returns the child's exit code.
int runWithSignalWhen(const std::function<void()>& due,
                      const std::function<int(const WaitCue&)>& body) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    installInterruptHandlers();
    if (!due) ::raise(SIGTERM);
    const WaitCue cue = [&] {
      const char byte = 1;
      [[maybe_unused]] const ssize_t written = ::write(ready[1], &byte, 1);
    };
    ::_exit(body(cue));
  }
  ::close(ready[1]);
  char byte = 0;
  const ssize_t got = ::read(ready[0], &byte, 1);
  ::close(ready[0]);
  // A child that ended before its cue is not signalled.
  if (due && got == 1) {
    due();
    ::kill(child, SIGTERM);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

// The same with SIGTERM `signalAfterMs` after the cue (before anything when
// negative).
int runWithSignal(int signalAfterMs, const std::function<int(const WaitCue&)>& body) {
  std::function<void()> due;
  if (signalAfterMs >= 0)
    due = [signalAfterMs] {
      std::this_thread::sleep_for(std::chrono::milliseconds(signalAfterMs));
    };
  return runWithSignalWhen(due, body);
}

TEST_F(SqliteTextTest, SignalDuringTheLockWaitEndsItAtOnce) {
  SqliteLockHolder holder(db_->service());
  ASSERT_TRUE(holder.locked());
  // The child reports: 1 for -54 within a second, 2 for -54 later, 3 else.
  auto body = [&](int) {
    // The outer function ignores its argument and hands back the body that runs in the child.
    return [&](const WaitCue& cue) {
      // Opened after the fork, because an SQLite connection must not be carried into a child. The
      // lock itself is held by the parent, so the child meets it as that of another process.
      auto session = db_->session(2);
      if (!session) return 9;
      RavlonSql sql(*session);
      cue();
      const auto start = std::chrono::steady_clock::now();
      const int32_t r = sql.markLoadEnd("T1", kStamp);
      if (r != ora::kResourceBusy) return 3;
      return secondsSince(start) < 1.0 ? 1 : 2;
    };
  };
  // The signal falls 300 milliseconds into a wait of 2 seconds, so an end within one second can
  // only come from the signal.
  EXPECT_EQ(runWithSignal(300, body(0)), 1);
  // A signal that came before the wait began leaves it its full bound.
  EXPECT_EQ(runWithSignal(-1, body(0)), 2);
}

// A row lock that another session holds for the whole run costs the run its
// bound once, not once a write.
TEST_P(DatabaseTest, RowWritesShareOneBoundForTheirLockWaits) {
  if (GetParam() == Driver::kSqlite || GetParam() == Driver::kOdbcSqlite)
    GTEST_SKIP() << "SQLite holds no lock between row writes";
  ASSERT_EQ(sql_->markLoadStart("T1", kStamp, "first", "Registry", 40), 0);
  auto second = db_->session(1);
  ASSERT_TRUE(second);
  RavlonSql secondSql(*second);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(secondSql.markLoadStart("T1", kStamp, "second", "Registry", 40), ora::kResourceBusy);
  EXPECT_GE(secondsSince(start), 0.9);
  for (int32_t code : {10022, 10054, 10060}) {
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(secondSql.writeLoadStatus("T1", kStamp, code, 0), ora::kResourceBusy) << code;
    EXPECT_LT(secondsSince(start), 0.5) << code;
  }
  // The first session is unharmed and commits its mark.
  int32_t status = 0;
  EXPECT_EQ(commitWork(*session_, status), 1);
  EXPECT_EQ(committedRow("T1")[1], Item("first"));
}

// Returns true when a session of the database `dbname` waits for a lock,
// as another session finds.
bool serverShowsALockWait(const std::string& dbname) {
  return testing::adminExecIn(
      dbname,
      "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_stat_activity WHERE datname = "
      "current_database() AND wait_event_type = 'Lock') THEN RAISE EXCEPTION 'none'; END IF; "
      "END $$");
}

// A status refused for a lock within a bound the budget had cut is owed,
// the last one of them: on the way to the run's end it is written once more
// within the end's own bound, and waits there for the lock. A status refused
// at the whole bound is not owed: it had the wait the end would give it.
// The lock is let go once the server shows the last write waiting for it,
// well within that write's bound of 5 s.
TEST_P(DatabaseTest, StatusRefusedWithinACutBoundIsWrittenOnceMoreAtTheEnd) {
  if (testing::onSqlite(GetParam())) GTEST_SKIP() << "SQLite holds no lock between row writes";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto holder = db_->session();
    if (!holder) ::_exit(90);
    RavlonSql holderSql(*holder);
    if (holderSql.markLoadStart("T1", kStamp, "other", "Registry", 40) != 0) ::_exit(91);
    auto run = db_->session(5);
    if (!run) ::_exit(92);
    RavlonSql sql(*run);
    int32_t owed = 0;
    // The whole bound, then bounds the budget cut.
    if (sql.writeLoadStatus("T1", kStamp, 10061, 0) != ora::kResourceBusy) ::_exit(93);
    if (sql.owedStatus(owed)) ::_exit(94);
    for (int32_t code : {551, 552}) {
      if (sql.writeLoadStatus("T1", kStamp, code, 0) != ora::kResourceBusy) ::_exit(95);
      if (!sql.owedStatus(owed) || owed != code) ::_exit(96);
    }
    beginEndPath();
    std::atomic<bool> written{false};
    std::atomic<bool> sawTheWait{false};
    std::thread releaser([&] {
      while (!written && !(sawTheWait = serverShowsALockWait(db_->dbname())))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      int32_t status = 0;
      commitWork(*holder, status);
    });
    const int32_t r = sql.writeOwedStatus("20240101000009");
    written = true;
    releaser.join();
    if (r != 0 || !sawTheWait) ::_exit(97);
    if (sql.owedStatus(owed) || sql.writeOwedStatus("20240101000010") != 0) ::_exit(98);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::vector<Item> row = committedRow("T1");
  EXPECT_EQ(row[0], Item("20240101000009"));
  EXPECT_EQ(row[4], Item("552"));
}

TEST_F(SqliteTextTest, EndOfAnInterruptedRunBoundsItsLockWait) {
  SqliteLockHolder holder(db_->service());
  ASSERT_TRUE(holder.locked());
  // The child reports 1 for -54 at the end's bound, not the lock's 30 s.
  auto body = [&](const WaitCue& cue) {
    auto session = db_->session(30);
    if (!session) return 9;
    RavlonSql sql(*session);
    beginEndPath();
    cue();
    const auto start = std::chrono::steady_clock::now();
    const int32_t r = sql.markLoadEnd("T1", kStamp);
    const double waited = secondsSince(start);
    return r == ora::kResourceBusy && waited >= kEndPathSeconds - 1.0 &&
                   waited < kEndPathSeconds + 1.0
               ? 1
               : 3;
  };
  EXPECT_EQ(runWithSignal(-1, body), 1);
}

// Failures only a server has.
using PostgresOnlyTest = testing::DatabaseFixture<Driver::kPostgres>;

TEST_F(PostgresOnlyTest, NoServerListeningAtTheAddress) {
  const testing::RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  const std::string service = "127.0.0.1:" + std::to_string(refusing.port()) + "/kv";
  PostgresDriver client(DbOptions{2});
  EXPECT_EQ(client.connect(db_->login(), db_->password(), service), ora::kNoListener);
}

TEST_F(PostgresOnlyTest, NoServerListeningAtTheSocket) {
  // A server stopped or restarting leaves no socket in its folder.
  const testing::TempDir dir;
  PostgresDriver client(DbOptions{2});
  EXPECT_EQ(client.connect(db_->login(), db_->password(), dir.path() + ":5432/kv"),
            ora::kNoListener);
}

TEST_F(PostgresOnlyTest, LostConnectionDuringTheRun) {
  auto session = db_->session();
  ASSERT_TRUE(session);
  RavlonSql sql(*session);
  // Proves that the session worked before the connection is cut; otherwise the failure below could
  // have another cause.
  ASSERT_EQ(sql.markLoadStart("T9", kStamp, "meier", "Registry", 40), ora::kNoData);
  db_->dropOtherSessions();
  EXPECT_EQ(sql.markLoadEnd("T9", kStamp), ora::kConnectionLost);
  int32_t status = 0;
  // commitWork returns 0 for a failure and gives the reason in `status`, so a lost connection
  // cannot pass for a finished commit.
  EXPECT_EQ(commitWork(*session, status), 0);
  EXPECT_EQ(status, ora::kConnectionLost);
}

TEST_F(PostgresOnlyTest, LoginComesOnlyFromTheSettings) {
  // PGUSER and PGPASSWORD of the test run name a superuser; they must not
  // stand in for a missing password.
  PostgresDriver client(DbOptions{2});
  EXPECT_EQ(client.connect(db_->login(), "", db_->service()), ora::kLogonDenied);
  EXPECT_EQ(client.connect("postgres", "", db_->service()), ora::kLogonDenied);
}

TEST_F(PostgresOnlyTest, ReadOnlyCodeOnlyForTheValueQuery) {
  auto session = db_->session();
  ASSERT_TRUE(session);
  // Holds for transactions that start from now on, so the write below runs in a read-only one
  // without the value query being involved.
  ASSERT_EQ(session->executeText("set default_transaction_read_only = on"), 0);
  // A row write refused by a read-only database keeps its own code.
  EXPECT_EQ(session->executeFixed("update KVSYSTEM.KVS1140TRM set TrmDac = 1 where TrmNam = :t",
                                  {BindValue::ofText("T1")}),
            ora::kReadOnly);
}

TEST_F(PostgresOnlyTest, EnvironmentCannotMoveOrChangeTheSession) {
  // Each variable aims at a listener of its own on loopback, or would change
  // the session; none may count.
  const std::pair<const char*, const char*> hostile[] = {
      {"PGHOSTADDR", "127.0.0.2"},
      {"PGHOST", "127.0.0.3"},
      {"PGPORT", "1"},
      {"PGDATABASE", "hostile"},
      {"PGUSER", "hostile"},
      {"PGPASSWORD", "hostile"},
      {"PGPASSFILE", "/dev/null"},
      {"PGOPTIONS", "-c lock_timeout=1"},
      {"PGAPPNAME", "hostile"},
      {"PGCLIENTENCODING", "UTF8"},
      {"PGCONNECT_TIMEOUT", "1"},
      {"PGTARGETSESSIONATTRS", "standby"},
      {"PGTZ", "Pacific/Kiritimati"},
      {"PGDATESTYLE", "SQL"},
      {"PGLOADBALANCEHOSTS", "random"},
      {"PGGSSENCMODE", "require"},
  };
  // Set in this very process, since PostgreSQL's client library reads these variables when it
  // connects.
  for (const auto& [name, value] : hostile) ::setenv(name, value, 1);
  ::setenv("PGSSLMODE", "prefer", 1);
  // The lock wait of 7 seconds is an unusual value, so that the 7s read back below can come only
  // from this call and not from PGOPTIONS or a default.
  auto session = db_->session(7);
  ASSERT_TRUE(session);
  std::vector<QueryRow> rows;
  ASSERT_EQ(testing::queryAll(*session,
                              "select current_user, current_database(), "
                              "current_setting('client_encoding'), "
                              "current_setting('application_name'), "
                              "current_setting('lock_timeout'), current_setting('TimeZone') = "
                              "'Pacific/Kiritimati'",
                              {}, rows),
            0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], Item(db_->login()));
  EXPECT_NE(rows[0][1], Item("hostile"));
  EXPECT_EQ(rows[0][2], Item("LATIN1"));
  EXPECT_EQ(rows[0][3], Item("ravlon-load"));
  EXPECT_EQ(rows[0][4], Item("7s"));
  // The comparison in the query comes back as a PostgreSQL boolean in text form; f means that the
  // time zone of the environment was not taken.
  EXPECT_EQ(rows[0][5], Item("f"));
  // After the connect the variables must be gone from the process, not merely overruled.
  for (const auto& [name, value] : hostile) EXPECT_EQ(std::getenv(name), nullptr) << name;
  // PGSSLMODE is the exception: it has to survive the connect.
  ASSERT_NE(std::getenv("PGSSLMODE"), nullptr);
  ::unsetenv("PGSSLMODE");
}

// A TCP relay on loopback between the driver and the test server that can
// stop forwarding, as a proxy whose far side went silent: the driver's
// kernel still sees a live connection.
class SilentRelay {
 public:
  explicit SilentRelay(int serverPort) : serverPort_(serverPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { relay(); });
    // The tests fork once the relay stands: a thread still starting may hold
    // a lock of the allocator, which a forked child would then wait on for
    // ever. In its accept loop the thread holds none.
    while (!waiting_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~SilentRelay() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  void goSilent() { silent_ = true; }

 private:
  void relay() {
    pollfd accept{listener_, POLLIN, 0};
    waiting_ = true;
    while (!stop_ && ::poll(&accept, 1, 50) == 0) {
    }
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(serverPort_));
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      char buffer[8192];
      while (!stop_) {
        if (silent_) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          continue;
        }
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(fds, 2, 50) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
          if (fds[i].revents == 0) continue;
          const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
          if (n <= 0) stop_ = true;
          if (n > 0 && ::write(fds[1 - i].fd, buffer, static_cast<std::size_t>(n)) != n)
            stop_ = true;
        }
      }
    }
    ::close(server);
    ::close(client);
  }

  int serverPort_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> waiting_{false};
  std::atomic<bool> silent_{false};
  std::thread thread_;
};

// Checks that a session at 1 + 1 seconds whose relay goes silent gives the
// session up within its bound and its cancel's (1 s; the cancel goes to the
// silent relay too), and fails what follows at once.
void expectSilentServerGivenUp(DbDriver& client, SilentRelay& relay) {
  RavlonSql sql(client);
  // Shows that the session works through the relay. An ASSERT in a helper leaves just the helper,
  // so the calling test would run on after it.
  ASSERT_EQ(sql.markLoadStart("T9", kStamp, "meier", "Registry", 40), ora::kNoData);
  relay.goSilent();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sql.markLoadEnd("T9", kStamp), ora::kConnectionLost);
  const double waited = secondsSince(start);
  // The bound is 1 + 1 = 2 seconds. The check allows 0.1 less for timing and up to 5 seconds for a
  // loaded machine.
  EXPECT_GE(waited, 1.9);
  EXPECT_LT(waited, 5.0);
  int32_t status = 0;
  EXPECT_EQ(commitWork(client, status), 0);
  EXPECT_EQ(status, ora::kConnectionLost);
}

// Checks expectSilentServerGivenUp on the session that `open` makes at
// 1 + 1 seconds through a new relay to `serverPort`, with the status of its
// opening in `status`. The 1-s wait also bounds the connect, which a loaded
// test machine may miss: a connect that ran out of time (or was cut off by
// its bound half-way, -12537) is tried again, on a relay of its own (a
// relay serves one connection).
using RelaySession = std::function<std::unique_ptr<DbDriver>(SilentRelay& relay, int32_t& status)>;
void expectSilentRelayGivenUp(int serverPort, const RelaySession& open) {
  for (int tries = 1;; ++tries) {
    SilentRelay relay(serverPort);
    int32_t status = 0;
    std::unique_ptr<DbDriver> client = open(relay, status);
    const bool ranOut = status == ora::kConnectTimeout || status == ora::kConnectionClosed;
    if (ranOut && tries < 5) continue;
    ASSERT_EQ(status, 0);
    expectSilentServerGivenUp(*client, relay);
    return;
  }
}

// Checks that a signal `signalAfterMs` into a lock wait of `waitSeconds`
// cancels only the waiting statement (-1013 within `cancelledWithin`
// seconds, the session still usable), and that a signal that came before
// the wait began leaves it its full bound.
void expectSignalCancelsLockWait(const TestDatabase& db, int32_t waitSeconds, int signalAfterMs,
                                 double cancelledWithin) {
  // T1 is the row both sessions fight for. T2 is free and serves to show that the cancelled
  // session can still write.
  ASSERT_EQ(db.setup("insert into KVSYSTEM.KVS1140TRM (TrmNam, TrmDac) values ('T1', 0);"
                     "insert into KVSYSTEM.KVS1140TRM (TrmNam, TrmDac) values ('T2', 0)"),
            0);
  auto holder = db.session();
  ASSERT_TRUE(holder);
  RavlonSql holderSql(*holder);
  // Left uncommitted on purpose: the parent keeps the row locked during both runs of the child.
  ASSERT_EQ(holderSql.markLoadStart("T1", kStamp, "first", "Registry", 40), 0);
  // The child reports: 1 for -1013 in time with the session still usable, 2 for -54 after the whole
  // wait, 3 else.
  auto body = [&](const WaitCue& cue) {
    auto session = db.session(waitSeconds);
    if (!session) return 9;
    RavlonSql sql(*session);
    cue();
    const auto start = std::chrono::steady_clock::now();
    const int32_t r = sql.markLoadStart("T1", kStamp, "second", "Registry", 40);
    const double waited = secondsSince(start);
    int32_t committed = 0;
    // The write to T2 and the commit have to succeed on the session that was just cancelled; code
    // 4 tells that it was not usable any more.
    if (r == ora::kCancelled && waited < cancelledWithin)
      return sql.markLoadEnd("T2", kStamp) == 0 && commitWork(*session, committed) == 1 ? 1 : 4;
    // The full wait counts with 0.1 seconds of slack, so 1 second is met from 0.9 on.
    return r == ora::kResourceBusy && waited >= waitSeconds - 0.1 ? 2 : 3;
  };
  EXPECT_EQ(runWithSignal(signalAfterMs, body), 1);
  EXPECT_EQ(runWithSignal(-1, body), 2);
}

TEST_F(PostgresOnlyTest, SilentServerIsGivenUpWithinTheBound) {
  const std::string& service = db_->service();
  const std::size_t colon = service.rfind(':');
  const std::size_t slash = service.rfind('/');
  const int serverPort = std::stoi(service.substr(colon + 1, slash - colon - 1));
  expectSilentRelayGivenUp(serverPort, [&](SilentRelay& relay, int32_t& status) {
    auto client = std::make_unique<PostgresDriver>(DbOptions{1, 1, 1});
    status = openSession(*client, db_->login(), db_->password(),
                         "127.0.0.1:" + std::to_string(relay.port()) + service.substr(slash),
                         "KVSYSTEM");
    return client;
  });
}

TEST_F(PostgresOnlyTest, SignalDuringALockWaitCancelsTheStatementOnly) {
  // The signal comes at 0.3 seconds and the cancel has to be done before 1.0, when the lock wait
  // would end by itself.
  expectSignalCancelsLockWait(*db_, 1, 300, 1.0);
}

// The same bounds over the ODBC driver, on PostgreSQL's ODBC driver.
using OdbcPostgresOnlyTest = testing::OdbcPostgresFixture;

TEST_F(OdbcPostgresOnlyTest, SilentServerIsGivenUpWithinTheBound) {
  expectSilentRelayGivenUp(TestDatabase::serverPort(), [&](SilentRelay& relay, int32_t& status) {
    const std::string source = "ravlon_relay_" + std::to_string(relay.port());
    testing::addDataSource(source, {"Driver=PostgreSQL ANSI", "Servername=127.0.0.1",
                                    "Port=" + std::to_string(relay.port()),
                                    "Database=" + db_->dbname(), "UseDeclareFetch=1", "CommLog=0"});
    auto client = std::make_unique<OdbcDriver>(OdbcRoute::kDataSource, DbOptions{1, 1, 1});
    status = openSession(*client, db_->login(), db_->password(), source, "KVSYSTEM");
    return client;
  });
}

// The connect lies before anything is written: a signal during a connect
// that a silent server holds ends it at once, not after its login time-out.
TEST_F(OdbcPostgresOnlyTest, SignalDuringTheConnectEndsItAtOnce) {
  SilentRelay relay(TestDatabase::serverPort());
  relay.goSilent();
  const std::string source = "ravlon_relay_" + std::to_string(relay.port());
  testing::addDataSource(source, {"Driver=PostgreSQL ANSI", "Servername=127.0.0.1",
                                  "Port=" + std::to_string(relay.port()),
                                  "Database=" + db_->dbname(), "UseDeclareFetch=1", "CommLog=0"});
  // The child reports 1 for a failed connect within a second of the signal.
  auto body = [&](const WaitCue& cue) {
    OdbcDriver client(OdbcRoute::kDataSource, DbOptions{30, 30});
    cue();
    const auto start = std::chrono::steady_clock::now();
    const int32_t r = client.connect(db_->login(), db_->password(), source);
    return r == ora::kCancelled && secondsSince(start) < 1.3 ? 1 : 3;
  };
  EXPECT_EQ(runWithSignal(300, body), 1);
}

// A lock wait of 4 seconds and the signal 1.5 seconds in: the ODBC driver's
// connect is slower.
TEST_F(OdbcPostgresOnlyTest, SignalDuringALockWaitCancelsTheStatementOnly) {
  // The cancel has to be done by 3.0 seconds, which leaves 1.5 after the signal and is still a
  // second short of the full wait.
  expectSignalCancelsLockWait(*db_, 4, 1500, 3.0);
}

// A statement that the tool gives up on: the value query holds the
// terminal's row and then sleeps far past every bound.
constexpr const char* kSleepingQuery =
    "select pg_sleep(100)::text from (select TrmNam from KVSYSTEM.KVS1140TRM "
    "where TrmNam = :parm01 for update) s";

// Returns true once, within `seconds`, no session of the database `dbname`
// sleeps in kSleepingQuery and the row of T1 is free, as another session
// finds them.
bool serverLetGo(const std::string& dbname, double seconds) {
  const std::string check =
      "DO $$ BEGIN IF EXISTS (SELECT 1 FROM pg_stat_activity WHERE datname = current_database() "
      "AND wait_event = 'PgSleep') THEN RAISE EXCEPTION 'still running'; END IF; "
      "PERFORM 1 FROM kvsystem.kvs1140trm WHERE trmnam = 'T1' FOR UPDATE NOWAIT; END $$";
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  for (;;) {
    if (testing::adminExecIn(dbname, check)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Returns true once the server runs kSleepingQuery in `dbname`, within 20 s.
bool serverRunsTheQuery(const std::string& dbname) {
  const std::string check =
      "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_stat_activity WHERE datname = "
      "current_database() AND wait_event = 'PgSleep') THEN RAISE EXCEPTION 'not yet'; END IF; "
      "END $$";
  for (int i = 0; i < 400; ++i) {
    if (testing::adminExecIn(dbname, check)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A statement given up, natively and through PostgreSQL's ODBC driver.
class GivenUpStatementTest : public ::testing::TestWithParam<Driver> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TestDatabase>(GetParam());
    RAVLON_REQUIRE_TEST_DATABASE(*db_);
    ASSERT_EQ(db_->setup("insert into KVSYSTEM.KVS1140TRM (TrmNam, TrmDac) values ('T1', 0)"), 0);
  }

  // Returns a session with `options` through `relay`, or null with the
  // status of its opening in `status`.
  std::unique_ptr<DbDriver> throughRelay(SilentRelay& relay, const DbOptions& options,
                                         int32_t& status) {
    std::unique_ptr<DbDriver> client;
    std::string service;
    if (GetParam() == Driver::kOdbcPostgres) {
      service = "ravlon_relay_" + std::to_string(relay.port());
      testing::addDataSource(
          service,
          {"Driver=PostgreSQL ANSI", "Servername=127.0.0.1", "Port=" + std::to_string(relay.port()),
           "Database=" + db_->dbname(), "UseDeclareFetch=1", "CommLog=0"});
      client = std::make_unique<OdbcDriver>(OdbcRoute::kDataSource, options);
    } else {
      service = "127.0.0.1:" + std::to_string(relay.port()) + "/" + db_->dbname();
      client = std::make_unique<PostgresDriver>(options);
    }
    status = openSession(*client, db_->login(), db_->password(), service, "KVSYSTEM");
    return client;
  }

  std::unique_ptr<TestDatabase> db_;
};

// Given up at the bound (1 + 1 seconds), the query is cancelled before the
// session ends: the server runs it no further and the row it locked is free
// within seconds, long before the server's own bound (1 + 1 + 20 seconds)
// would end it. The cancel's bound of 20 s is what puts the server's so far
// out; a server that takes the cancel answers it at once.
TEST_P(GivenUpStatementTest, QueryGivenUpAtTheBoundIsCancelled) {
  auto session = db_->session(DbOptions{1, 1, 20});
  ASSERT_TRUE(session);
  RavlonSql sql(*session);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sql.openValueQuery(kSleepingQuery, "T1"), ora::kConnectionLost);
  const double waited = secondsSince(start);
  EXPECT_GE(waited, 1.9);
  // Far below the 22 s of a cancel that waited out its bound.
  EXPECT_LT(waited, 12.0);
  // Without the cancel the row stays locked some 20 s more.
  EXPECT_TRUE(serverLetGo(db_->dbname(), 10.0));
}

// The server's own bound of a statement is set with the lock bound after
// connecting: past the tool's bound and its cancel's.
TEST_P(GivenUpStatementTest, ServerBoundsEachStatementPastTheToolsBound) {
  auto session = db_->session(DbOptions{3, 4, 2});
  ASSERT_TRUE(session);
  std::vector<QueryRow> rows;
  ASSERT_EQ(testing::queryAll(*session,
                              "select current_setting('statement_timeout'), "
                              "current_setting('lock_timeout'), "
                              "current_setting('idle_in_transaction_session_timeout')",
                              {}, rows),
            0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], Item("9s"));
  EXPECT_EQ(rows[0][1], Item("3s"));
  // A load's transaction stays open through the dialogue: never ended idle.
  EXPECT_EQ(rows[0][2], Item("0"));
}

// Through a link gone silent the cancel never reaches the server: the wait
// for it ends at its own bound (1 s), the session is given up, and the
// server's own bound (10 + 1 + 1 seconds) ends the statement and frees the
// row. The 10-s wait bounds the connect through the relay, which a loaded
// machine may take seconds for.
TEST_P(GivenUpStatementTest, CancelThatNeverArrivesIsBoundedAndTheServerEndsTheQuery) {
  for (int tries = 1;; ++tries) {
    SilentRelay relay(TestDatabase::serverPort());
    int32_t status = 0;
    auto client = throughRelay(relay, DbOptions{10, 1, 1}, status);
    if (status == ora::kConnectTimeout && tries < 5) continue;
    ASSERT_EQ(status, 0);
    RavlonSql sql(*client);
    std::thread silence([&] {
      serverRunsTheQuery(db_->dbname());
      relay.goSilent();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sql.openValueQuery(kSleepingQuery, "T1"), ora::kConnectionLost);
    const double waited = secondsSince(start);
    silence.join();
    EXPECT_GE(waited, 11.9);
    // A cancel without a bound would hang here for good.
    EXPECT_LT(waited, 20.0);
    // Without the server's own bound the query sleeps some 90 s more.
    EXPECT_TRUE(serverLetGo(db_->dbname(), 15.0));
    return;
  }
}

// A signal during the statement sends its cancel, which a silent link never
// delivers: the wait for it ends at its own bound (1 s), and the run does not
// hang on the cancel. The native driver then gives the session up at the
// answer's bound (1 s more), long before the statement's own (20 + 1
// seconds); the ODBC watch keeps the statement's (10 + 1 seconds). The
// signal comes once the server runs the query and the link has gone
// silent; the long wait bounds the connect through the relay too, which a
// loaded machine may take seconds for.
TEST_P(GivenUpStatementTest, CancelForASignalIsBounded) {
  const bool odbc = GetParam() == Driver::kOdbcPostgres;
  const DbOptions options = odbc ? DbOptions{10, 1, 1} : DbOptions{20, 1, 1};
  const double earliest = odbc ? 10.9 : 2.0;
  const double latest = odbc ? 20.0 : 12.0;
  for (int tries = 1;; ++tries) {
    SilentRelay relay(TestDatabase::serverPort());
    // The child reports 1 for a lost session within the bounds, 8 for a
    // connect that a loaded machine did not make in time.
    auto body = [&](const WaitCue& cue) {
      int32_t status = 0;
      auto client = throughRelay(relay, options, status);
      if (status != 0) return 8;
      RavlonSql sql(*client);
      cue();
      const auto start = std::chrono::steady_clock::now();
      const int32_t r = sql.openValueQuery(kSleepingQuery, "T1");
      const double waited = secondsSince(start);
      return r == ora::kConnectionLost && waited > earliest && waited < latest ? 1 : 3;
    };
    const int result = runWithSignalWhen(
        [&] {
          serverRunsTheQuery(db_->dbname());
          relay.goSilent();
        },
        body);
    if (result == 8 && tries < 5) continue;
    EXPECT_EQ(result, 1);
    return;
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, GivenUpStatementTest,
                         ::testing::Values(Driver::kPostgres, Driver::kOdbcPostgres),
                         [](const auto& info) { return testing::driverName(info.param); });

TEST(PostgresServiceTest, ServiceNameForms) {
  struct Case {
    const char* service;
    bool ok;
    const char* host;
    const char* port;
    const char* dbname;
    const char* name;
  };
  // With a slash the text is an address: the port falls back to 5432, brackets enclose an IPv6
  // host, and a leading slash starts a socket directory. Without a slash the whole text is a name
  // and the other parts stay empty. A missing database, host or closing bracket is refused, as is
  // an empty text.
  const Case cases[] = {
      {"db.example:5433/kv", true, "db.example", "5433", "kv", ""},
      {"localhost/kv", true, "localhost", "5432", "kv", ""},
      {"[::1]:6000/kv", true, "::1", "6000", "kv", ""},
      {"/var/run/postgresql:5433/kv", true, "/var/run/postgresql", "5433", "kv", ""},
      {"kvservice", true, "", "", "", "kvservice"},
      {"host/", false, "", "", "", ""},
      {"/kv", false, "", "", "", ""},
      {"[::1/kv", false, "", "", "", ""},
      {"", false, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    PostgresTarget target;
    ASSERT_EQ(parsePostgresService(c.service, target), c.ok);
    // After a refusal the contents of `target` are left unchecked, so callers should not count on
    // them.
    if (!c.ok) continue;
    EXPECT_EQ(target.host, c.host);
    EXPECT_EQ(target.port, c.port);
    EXPECT_EQ(target.dbname, c.dbname);
    EXPECT_EQ(target.service, c.name);
  }
}

// Runs every DatabaseTest once for each of the four drivers and puts the driver's name into the
// test's name. A new driver has to be added here to be covered.
INSTANTIATE_TEST_SUITE_P(Drivers, DatabaseTest,
                         ::testing::Values(Driver::kSqlite, Driver::kPostgres, Driver::kOdbcSqlite,
                                           Driver::kOdbcPostgres),
                         [](const auto& info) { return testing::driverName(info.param); });

}  // namespace
}  // namespace ravlon
