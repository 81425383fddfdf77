#include "testing/db_test_support.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "db/driver/odbc_driver.h"
#include "db/driver/postgres_driver.h"
#include "db/driver/sqlite_driver.h"
#include "db/oracle_status.h"
#include "db/sql_hlp.h"

namespace ravlon::testing {

namespace {

std::string schemaFile(const char* name) {
  return readFile(std::string(RAVLON_DB_SCHEMA_DIR) + "/" + name);
}

const char* env(const char* name);

// The test server as pg_virtualenv names it, read before any driver removes
// the PG* variables from the environment.
struct ServerEnvironment {
  std::string host = env("PGHOST");
  std::string port = env("PGPORT");
  std::string user = env("PGUSER");
  std::string password = env("PGPASSWORD");
};

const ServerEnvironment& server() {
  static const ServerEnvironment values;
  return values;
}
// Read at start-up, before any test runs.
[[maybe_unused]] const ServerEnvironment& serverAtStart = server();

// Runs `sql` on an administrator's connection to `db`.
bool adminExec(const std::string& db, const std::string& sql) {
  const ServerEnvironment& s = server();
  const char* keys[] = {"dbname", "host", "port", "user", "password", nullptr};
  const char* values[] = {db.c_str(),     s.host.c_str(),     s.port.c_str(),
                          s.user.c_str(), s.password.c_str(), nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 0);
  bool ok = PQstatus(conn) == CONNECTION_OK;
  if (ok) {
    PGresult* result = PQexec(conn, sql.c_str());
    ok = PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
    PQclear(result);
  }
  PQfinish(conn);
  return ok;
}

const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

int32_t queryAll(DbDriver& client, std::string_view statement, const std::vector<BindValue>& binds,
                 std::vector<QueryRow>& rows, QueryKind kind) {
  rows.clear();
  int32_t placeholders = 0;
  int32_t items = 0;
  int32_t r = client.prepareQuery(statement, kind, placeholders);
  if (r == ora::kSuccess) r = client.openQuery(binds, items);
  QueryRow row;
  while (r == ora::kSuccess && (r = client.fetchRow(row)) == ora::kSuccess) rows.push_back(row);
  client.closeQuery();
  return r == ora::kNoData ? ora::kSuccess : r;
}

bool onSqlite(Driver driver) {
  return driver == Driver::kSqlite || driver == Driver::kOdbcSqlite;
}

bool onOdbc(Driver driver) {
  return driver == Driver::kOdbcSqlite || driver == Driver::kOdbcPostgres;
}

namespace {

constexpr const char* kOdbcLibraries = "/usr/lib/x86_64-linux-gnu/odbc/";

std::mutex& odbcMutex() {
  static std::mutex mutex;
  return mutex;
}

// The data sources written so far; odbc.ini is written anew with each.
std::string& dataSources() {
  static std::string text;
  return text;
}

}  // namespace

bool adminExecIn(const std::string& dbname, const std::string& sql) {
  return adminExec(dbname, sql);
}

std::string postgresService(const std::string& dbname) {
  const std::string port = server().port.empty() ? "5432" : server().port;
  return server().host + ":" + port + "/" + dbname;
}

std::string addPostgresDataSource(const std::string& dbname, const std::string& driver) {
  // Data source names hold at most 32 characters.
  static int count = 0;
  const std::string name =
      "ravlon_pgx_" + std::to_string(::getpid()) + "_" + std::to_string(++count);
  const std::string port = server().port.empty() ? "5432" : server().port;
  addDataSource(name, {"Driver=" + driver, "Servername=" + server().host, "Port=" + port,
                       "Database=" + dbname, "CommLog=0", "Debug=0"});
  return name;
}

std::string odbcConfigDir() {
  static const std::string dir = [] {
    static TempDir temp;
    const std::string libs = kOdbcLibraries;
    // The drivers stay loaded after their last session, so that the leak
    // checks can tell what each one keeps.
    const std::string keep = "DontDLClose=1\n";
    std::ofstream(temp.file("odbcinst.ini"))
        << "[ODBC]\n"
        << keep << "\n"
        << "[PostgreSQL ANSI]\nDriver=" << libs << "psqlodbca.so\nCommLog=0\nDebug=0\n"
        << keep << "\n"
        << "[PostgreSQL Unicode]\nDriver=" << libs << "psqlodbcw.so\nCommLog=0\nDebug=0\n"
        << keep << "\n"
        << "[SQLite3]\nDriver=" << libs << "libsqlite3odbc.so\n"
        << keep << "\n"
        << "[" << kOracleStandInDriver << "]\nDriver=" << libs << "libsqlite3odbc.so\n"
        << keep << "\n"
        << "[" << kMissingDriver << "]\nDriver=" << temp.file("libmissing_odbc.so") << "\n";
    std::ofstream(temp.file("odbc.ini")) << "";
    ::setenv("ODBCSYSINI", temp.path().c_str(), 1);
    ::setenv("ODBCINI", temp.file("odbc.ini").c_str(), 1);
    return temp.path();
  }();
  return dir;
}

void addDataSource(const std::string& name, const std::vector<std::string>& lines) {
  const std::string dir = odbcConfigDir();
  std::lock_guard<std::mutex> lock(odbcMutex());
  std::string& text = dataSources();
  text += "[" + name + "]\n";
  for (const std::string& line : lines) text += line + "\n";
  text += "\n";
  std::ofstream(dir + "/odbc.ini", std::ios::trunc) << text;
}

bool havePostgres() {
  return !server().host.empty();
}

bool postgresRequired() {
  return std::string(env("RAVLON_REQUIRE_POSTGRES")) == "1";
}

std::string driverName(Driver driver) {
  switch (driver) {
    case Driver::kSqlite:
      return "Sqlite";
    case Driver::kPostgres:
      return "Postgres";
    case Driver::kOdbcSqlite:
      return "OdbcSqlite";
    case Driver::kOdbcPostgres:
      break;
  }
  return "OdbcPostgres";
}

TestDatabase::TestDatabase(Driver driver) : driver_(driver) {
  static std::atomic<int> counter{0};
  const std::string unique = std::to_string(::getpid()) + "_" + std::to_string(counter++);
  if (onSqlite(driver_)) {
    dir_ = std::make_unique<TempDir>();
    file_ = dir_->file("kv.db");
    service_ = file_;
    login_ = "kvuser";
    password_ = "unused";
    sqlite3* db = nullptr;
    const bool ok =
        sqlite3_open_v2(service_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) == SQLITE_OK &&
        sqlite3_exec(db, schemaFile("sqlite.sql").c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close_v2(db);
    if (!ok) unavailable_ = "cannot create the SQLite test database";
    if (driver_ == Driver::kOdbcSqlite) {
      // Rows stream only with the step interface and autocommit on.
      service_ = "ravlon_sqlite_" + unique;
      addDataSource(service_, {"Driver=SQLite3", "Database=" + file_, "StepAPI=1", "Timeout=1000",
                               "NoCreat=1"});
    }
    return;
  }
  if (!havePostgres()) {
    unavailable_ = postgresRequired()
                       ? "no PostgreSQL server, which RAVLON_REQUIRE_POSTGRES=1 requires (PGHOST "
                         "unset; run under pg_virtualenv)"
                       : "no PostgreSQL server for the tests (PGHOST unset; run under "
                         "pg_virtualenv)";
    return;
  }
  dbname_ = "ravlon_t_" + unique;
  login_ = "ravlon_u_" + unique;
  password_ = "pw'" + unique + "/@x";
  std::string quotedPassword;
  for (char c : password_) {
    quotedPassword.push_back(c);
    if (c == '\'') quotedPassword.push_back('\'');
  }
  if (!adminExec("postgres",
                 "CREATE ROLE " + login_ + " LOGIN PASSWORD '" + quotedPassword + "'") ||
      !adminExec("postgres", "CREATE DATABASE " + dbname_ + " OWNER " + login_) ||
      !adminExec(dbname_, "SET ROLE " + login_ + "; " + schemaFile("postgres.sql"))) {
    unavailable_ = "cannot create the PostgreSQL test database";
    return;
  }
  const std::string port = server().port.empty() ? "5432" : server().port;
  service_ = server().host + ":" + port + "/" + dbname_;
  if (driver_ == Driver::kOdbcPostgres) {
    // The whole result is read at once unless the driver declares a cursor.
    service_ = "ravlon_pg_" + unique;
    addDataSource(service_,
                  {"Driver=PostgreSQL ANSI", "Servername=" + server().host, "Port=" + port,
                   "Database=" + dbname_, "UseDeclareFetch=1", "CommLog=0", "Debug=0"});
  }
}

TestDatabase::~TestDatabase() {
  if (!onSqlite(driver_) && !dbname_.empty()) {
    adminExec("postgres", "DROP DATABASE IF EXISTS " + dbname_ + " WITH (FORCE)");
    adminExec("postgres", "DROP ROLE IF EXISTS " + login_);
  }
}

std::string TestDatabase::dbSystem() const {
  if (onOdbc(driver_)) return "ODBC";
  return driver_ == Driver::kSqlite ? "SQLITE" : "POSTGRES";
}

std::unique_ptr<DbDriver> TestDatabase::session(int32_t waitSeconds) const {
  DbOptions options;
  options.waitSeconds = waitSeconds;
  return session(options);
}

std::unique_ptr<DbDriver> TestDatabase::session(const DbOptions& options) const {
  // The wait also bounds the connect: a short one, meant for a lock wait, may
  // run out on a loaded test machine before the server answers, so a connect
  // that ran out of time is tried again on a new session.
  for (int tries = 1;; ++tries) {
    std::unique_ptr<DbDriver> client;
    if (onOdbc(driver_)) {
      client = std::make_unique<OdbcDriver>(OdbcRoute::kDataSource, options);
    } else if (driver_ == Driver::kSqlite) {
      client = std::make_unique<SqliteDriver>(options);
    } else {
      client = std::make_unique<PostgresDriver>(options);
    }
    const int32_t r = openSession(*client, login_, password_, service_, "KVSYSTEM");
    if (r == ora::kSuccess) return client;
    if (r != ora::kConnectTimeout || tries == 20) return nullptr;
  }
}

int32_t TestDatabase::setup(const std::string& statements) const {
  auto client = session();
  if (!client) return ora::kInternalError;
  std::istringstream lines(statements);
  std::string statement;
  while (std::getline(lines, statement, ';')) {
    if (statement.find_first_not_of(" \n\t") == std::string::npos) continue;
    const int32_t r = client->executeText(statement);
    if (r != 0) return r;
  }
  return client->commit();
}

int TestDatabase::serverPort() {
  return server().port.empty() ? 5432 : std::stoi(server().port);
}

bool TestDatabase::admin(const std::string& sql) const {
  return adminExec("postgres", sql);
}

void TestDatabase::dropOtherSessions() const {
  adminExec("postgres", "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" +
                            dbname_ + "' AND pid <> pg_backend_pid()");
}

RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port_ = ntohs(address.sin_port);
  }
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace ravlon::testing
