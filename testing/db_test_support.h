// Real databases for the driver tests: an SQLite file in a temporary
// directory, or a database of its own on the PostgreSQL server of the test
// run (PGHOST and friends, as pg_virtualenv sets them).
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "db/driver/db_driver.h"
#include "testing/test_support.h"

namespace ravlon::testing {

// The native drivers, and the ODBC driver on a data source of each.
enum class Driver { kSqlite, kPostgres, kOdbcSqlite, kOdbcPostgres };

// Returns true when `driver` works on an SQLite file, natively or not.
bool onSqlite(Driver driver);
// Returns true when `driver` is the ODBC driver.
bool onOdbc(Driver driver);

// The ODBC set-up of the test process: a driver manager configuration of
// its own (ODBCSYSINI, ODBCINI) that registers the PostgreSQL and SQLite
// ODBC drivers, SQLite's also under an Oracle name (the Oracle stand-in),
// and a driver whose library is missing.
inline constexpr const char* kOracleStandInDriver = "Oracle 19 ODBC driver (stand-in)";
inline constexpr const char* kMissingDriver = "Broken ODBC driver";

// Returns the directory of the process's ODBC configuration, made on the
// first call; `dataSources` (odbc.ini sections) are added to its odbc.ini.
std::string odbcConfigDir();
// Adds a data source section (its name, then "Key=Value" lines) to the
// process's odbc.ini.
void addDataSource(const std::string& name, const std::vector<std::string>& lines);

// Returns the name of `driver` for test names.
std::string driverName(Driver driver);

// Prints the driver in test listings: "Sqlite", "Postgres".
inline void PrintTo(Driver driver, std::ostream* out) {
  *out << driverName(driver);
}

// One database with the tool's schema, removed when the object goes.
class TestDatabase {
 public:
  explicit TestDatabase(Driver driver);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // Returns the reason the database could not be made; empty when it is ready.
  const std::string& unavailable() const { return unavailable_; }

  Driver driver() const { return driver_; }
  // Returns the DB_SYSTEM value of the driver.
  std::string dbSystem() const;
  const std::string& login() const { return login_; }
  const std::string& password() const { return password_; }
  const std::string& service() const { return service_; }
  // Returns the SQLite file (SQLite drivers only).
  const std::string& file() const { return file_; }
  // Returns the PostgreSQL database name (PostgreSQL drivers only).
  const std::string& dbname() const { return dbname_; }
  // Returns the port of the PostgreSQL server of the tests.
  static int serverPort();

  // Returns a new session in schema KVSYSTEM, or null when it failed.
  // (A wait of 10 seconds by default: a loaded test machine connects slowly.)
  std::unique_ptr<DbDriver> session(int32_t waitSeconds = 10) const;
  // Returns a new session with the bounds of `options`, or null.
  std::unique_ptr<DbDriver> session(const DbOptions& options) const;

  // Runs setup statements (no binds) on a session of their own, committed;
  // returns the first failing status.
  int32_t setup(const std::string& statements) const;

  // Returns true when `sql` ran as the server's administrator in the
  // database "postgres" (PostgreSQL only).
  bool admin(const std::string& sql) const;

  // Ends every other session of the database (PostgreSQL only).
  void dropOtherSessions() const;

 private:
  Driver driver_;
  std::string unavailable_;
  std::unique_ptr<TempDir> dir_;
  std::string login_;
  std::string password_;
  std::string service_;
  std::string dbname_;
  std::string file_;  // the SQLite file
};

// Returns the status of running `statement` with `binds` as a query of
// `kind` to its end; fills `rows` with every row (1403 counts as success).
int32_t queryAll(DbDriver& client, std::string_view statement, const std::vector<BindValue>& binds,
                 std::vector<QueryRow>& rows, QueryKind kind = QueryKind::kFixed);

// Returns true when `sql` ran as the server's administrator in the database
// `dbname` of the PostgreSQL server of the tests.
bool adminExecIn(const std::string& dbname, const std::string& sql);

// Returns the NET8 value of the native PostgreSQL driver for `dbname`.
std::string postgresService(const std::string& dbname);

// Returns the name of a new ODBC data source for `dbname` through `driver`
// ("PostgreSQL ANSI" or "PostgreSQL Unicode", both registered).
std::string addPostgresDataSource(const std::string& dbname, const std::string& driver);

// Returns true when the tests have a PostgreSQL server.
bool havePostgres();

// Returns true when the run requires the PostgreSQL server
// (RAVLON_REQUIRE_POSTGRES=1, as scripts/test sets it): then its absence is
// a failure, never a skipped test.
bool postgresRequired();

// A port on 127.0.0.1 that is bound but never listens, so that every
// connect to it is refused at once; free again when the object goes.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  // Returns the port number, 0 when none could be bound.
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Ends the test unless the database `db` is ready: skipped when it is
// PostgreSQL and there is no server (and none is required), failed when it
// could not be made.
#define RAVLON_REQUIRE_TEST_DATABASE(db)                                              \
  do {                                                                                \
    if ((db).unavailable().empty()) break;                                            \
    if (((db).driver() == ::ravlon::testing::Driver::kPostgres ||                     \
         (db).driver() == ::ravlon::testing::Driver::kOdbcPostgres) &&                \
        !::ravlon::testing::havePostgres() && !::ravlon::testing::postgresRequired()) \
      GTEST_SKIP() << (db).unavailable();                                             \
    FAIL() << (db).unavailable();                                                     \
  } while (false)

}  // namespace ravlon::testing
