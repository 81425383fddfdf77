#include "db/driver/odbc_driver.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iterator>

#include "base/latin1.h"
#include "base/secret.h"
#include "db/driver/login_forms.h"
#include "db/driver/odbc_api.h"
#include "db/driver/odbc_text.h"
#include "db/driver/pg_environment.h"
#include "db/oracle_status.h"
#include "db/sql_text.h"

namespace ravlon {

namespace {

// A value longer than this is read no further: it is far beyond every
// field the tool fills, so it can only ever be refused as too long.
constexpr std::size_t kItemBytesLimit = 64 * 1024;

using WideText = std::basic_string<SQLWCHAR>;

// The cursor of a PostgreSQL query.
constexpr const char* kCursorName = "ravlon_query";

// Returns the driver manager; connect() has loaded it before any other call
// of the driver reaches it.
const OdbcApi& odbc() {
  return *loadOdbcApi();
}

bool succeeded(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

WideText toWide(std::string_view latin1) {
  const std::u16string utf16 = latin1ToUtf16(latin1);
  return WideText(utf16.begin(), utf16.end());
}

// The wide form of a login, held as a secret.
using WideSecret = BasicSecret<SQLWCHAR>;

// Returns the Latin-1 `latin1` in UTF-16 (as toWide), held as a secret.
WideSecret wideSecret(std::string_view latin1) {
  WideSecret wide;
  wide.reserve(latin1.size());
  for (char c : latin1) {
    const auto unit = static_cast<SQLWCHAR>(static_cast<unsigned char>(c));
    wide.append(WideSecret::View(&unit, 1));
  }
  return wide;
}

SQLCHAR* chars(const std::string& text) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.data()));
}

SQLCHAR* chars(const Secret& text) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.data()));
}

SQLWCHAR* wides(const WideText& text) {
  return const_cast<SQLWCHAR*>(text.data());
}

SQLWCHAR* wides(const WideSecret& text) {
  return const_cast<SQLWCHAR*>(text.data());
}

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Returns true when `word` (in upper case) begins a statement of SQLite's
// grammar.
bool beginsSqliteStatement(std::string_view word) {
  static constexpr std::string_view kWords[] = {
      "ALTER",    "ANALYZE",   "ATTACH",  "BEGIN",  "COMMIT", "CREATE",  "DELETE",  "DETACH",
      "DROP",     "END",       "EXPLAIN", "INSERT", "PRAGMA", "REINDEX", "RELEASE", "REPLACE",
      "ROLLBACK", "SAVEPOINT", "SELECT",  "UPDATE", "VACUUM", "VALUES",  "WITH"};
  return std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords);
}

// Returns the first word of `statement` in upper case, after blanks,
// comments and opening parentheses.
std::string firstKeyword(std::string_view statement) {
  std::size_t i = 0;
  while (i < statement.size()) {
    const char c = statement[i];
    if (std::isspace(static_cast<unsigned char>(c)) || c == '(') {
      ++i;
    } else if (statement.compare(i, 2, "--") == 0) {
      const std::size_t end = statement.find('\n', i);
      i = end == std::string_view::npos ? statement.size() : end;
    } else if (statement.compare(i, 2, "/*") == 0) {
      const std::size_t end = statement.find("*/", i + 2);
      i = end == std::string_view::npos ? statement.size() : end + 2;
    } else {
      break;
    }
  }
  std::string word;
  while (i < statement.size() && std::isalpha(static_cast<unsigned char>(statement[i]))) {
    word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(statement[i]))));
    ++i;
  }
  return word;
}

// Returns the statement's diagnostic that tells most: a missing driver
// first, then the first record that is no warning, then the first record.
OdbcDiag readDiag(SQLSMALLINT type, SQLHANDLE handle) {
  OdbcDiag chosen;
  bool haveChosen = false;
  for (SQLSMALLINT record = 1; record <= 8; ++record) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = odbc().SQLGetDiagRec(type, handle, record, state, &native, message,
                                              sizeof message, &length);
    if (!succeeded(rc)) break;
    OdbcDiag diag;
    diag.sqlState.assign(reinterpret_cast<const char*>(state));
    diag.nativeCode = native;
    diag.message.assign(reinterpret_cast<const char*>(message));
    if (odbcDriverMissing(diag)) return diag;
    const bool warning = diag.sqlState.compare(0, 2, "01") == 0;
    if (!haveChosen || (!warning && chosen.sqlState.compare(0, 2, "01") == 0)) {
      chosen = diag;
      haveChosen = true;
    }
  }
  return chosen;
}

// Reads item `column` of the current row of `stmt` as `Char` units of the
// C type `type` (SQL_C_CHAR, SQL_C_WCHAR), appended to `text`: whole, or
// its first kItemBytesLimit bytes and a piece more. Sets `isNull` for a
// NULL. Returns the return code of a call that failed, else SQL_SUCCESS.
template <typename Char, typename Text>
SQLRETURN readPieces(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT type, Text& text,
                     bool& isNull) {
  // Each piece ends in a terminator, so a piece that fills the buffer may
  // have more behind it.
  constexpr std::size_t kPieceUnits = sizeof(Char) == 1 ? 8192 : 2048;
  constexpr std::size_t kUnits = kPieceUnits - 1;
  Char buffer[kPieceUnits];
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc = odbc().SQLGetData(stmt, column, type, buffer, sizeof buffer, &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!succeeded(rc)) return rc;
    if (indicator == SQL_NULL_DATA) {
      isNull = true;
      break;
    }
    const bool more =
        indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) / sizeof(Char) > kUnits;
    const std::size_t units = more ? kUnits : static_cast<std::size_t>(indicator) / sizeof(Char);
    text.append(buffer, buffer + units);
    if (!more || text.size() * sizeof(Char) > kItemBytesLimit) break;
  }
  return SQL_SUCCESS;
}

// Returns the value of `key` in a driver's attribute list ("k=v\0k=v\0\0").
std::string attribute(const char* list, std::size_t size, std::string_view key) {
  std::size_t i = 0;
  while (i < size && list[i] != '\0') {
    const std::string_view entry(list + i);
    const std::size_t equals = entry.find('=');
    if (equals != std::string_view::npos && equalNoCase(entry.substr(0, equals), key))
      return std::string(entry.substr(equals + 1));
    i += entry.size() + 1;
  }
  return {};
}

// The registered drivers: their names and library files.
struct DriverEntry {
  std::string name;
  std::string file;
};

std::vector<DriverEntry> installedDrivers(SQLHENV env) {
  std::vector<DriverEntry> drivers;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (;;) {
    SQLCHAR name[512] = {};
    char attributes[4096] = {};
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT attributesLength = 0;
    const SQLRETURN rc = odbc().SQLDrivers(env, direction, name, sizeof name, &nameLength,
                                           reinterpret_cast<SQLCHAR*>(attributes),
                                           sizeof attributes - 1, &attributesLength);
    if (!succeeded(rc)) break;
    direction = SQL_FETCH_NEXT;
    drivers.push_back({reinterpret_cast<const char*>(name),
                       attribute(attributes, sizeof attributes - 1, "Driver")});
  }
  return drivers;
}

// Returns the family of a driver by its library file, else by its name.
OdbcFamily familyOf(const DriverEntry& driver) {
  const OdbcFamily byFile = odbcFamilyOf(driver.file);
  return byFile != OdbcFamily::kOther ? byFile : odbcFamilyOf(driver.name);
}

}  // namespace

static_assert(static_cast<SQLSMALLINT>(OdbcHandleType::kEnvironment) == SQL_HANDLE_ENV &&
              static_cast<SQLSMALLINT>(OdbcHandleType::kConnection) == SQL_HANDLE_DBC &&
              static_cast<SQLSMALLINT>(OdbcHandleType::kStatement) == SQL_HANDLE_STMT);

template <OdbcHandleType Type>
void OdbcHandleFree<Type>::operator()(void* handle) const {
  odbc().SQLFreeHandle(static_cast<SQLSMALLINT>(Type), handle);
}

template struct OdbcHandleFree<OdbcHandleType::kEnvironment>;
template struct OdbcHandleFree<OdbcHandleType::kConnection>;
template struct OdbcHandleFree<OdbcHandleType::kStatement>;

struct OdbcDriver::Parameter {
  std::string bytes;
  WideText wide;
  SQLSMALLINT int16 = 0;
  SQLINTEGER int32 = 0;
  SQLLEN indicator = 0;
};

Secret oracleConnectString(std::string_view driver, std::string_view user,
                           std::string_view password, std::string_view service) {
  if (!connectPlainValueOk(user) || !connectPlainValueOk(service)) return Secret();
  Secret text;
  text.append("DRIVER=");
  text.append(connectBraced(driver));
  text.append(";DBQ=");
  text.append(service);
  text.append(";UID=");
  text.append(user);
  // The password braced as connectBraced does it, written straight into
  // the secret.
  text.append(";PWD={");
  for (std::size_t i = 0; i < password.size(); ++i) {
    text.append(password.substr(i, 1));
    if (password[i] == '}') text.append("}");
  }
  text.append("};");
  return text;
}

std::string firstOracleDriver(const std::vector<std::string>& drivers) {
  for (const std::string& name : drivers) {
    if (name.compare(0, 6, "Oracle") == 0) return name;
  }
  return {};
}

OdbcDriver::OdbcDriver(OdbcRoute route, DbOptions options) : route_(route), options_(options) {}

OdbcDriver::~OdbcDriver() {
  disconnect();
}

void OdbcDriver::freeStatement() {
  stmt_.reset();
  parameters_.clear();
}

void OdbcDriver::disconnect() {
  freeStatement();
  query_.reset();
  if (dbc_ && connected_) {
    // Work not committed is rolled back, as at the end of an Oracle session.
    if (inTransaction_) odbc().SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
    odbc().SQLDisconnect(dbc_.get());
  }
  dbc_.reset();
  env_.reset();
  connected_ = false;
  inTransaction_ = false;
}

int32_t OdbcDriver::failure(const OdbcStatement& stmt) {
  return failureOn(SQL_HANDLE_STMT, stmt.get(), false);
}

int32_t OdbcDriver::failure(const OdbcConnection& dbc, bool connecting) {
  return failureOn(SQL_HANDLE_DBC, dbc.get(), connecting);
}

int32_t OdbcDriver::failureOn(int16_t type, void* handle, bool connecting) {
  const OdbcDiag diag = readDiag(type, handle);
  lastState_ = diag.sqlState;
  if (lost_) return ora::kConnectionLost;
  if (connecting) return odbcConnectStatus(family_, diag);
  if (connectionDead()) return ora::kConnectionLost;
  const int32_t status = odbcStatus(family_, diag);
  return status == ora::kSuccess ? ora::kInternalError : status;
}

bool OdbcDriver::connectionDead() {
  if (!dbc_ || !connected_ || lost_) return true;
  SQLUINTEGER dead = SQL_CD_FALSE;
  const SQLRETURN rc =
      odbc().SQLGetConnectAttr(dbc_.get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
  return succeeded(rc) && dead == SQL_CD_TRUE;
}

template <typename Call>
short OdbcDriver::watched(const OdbcStatement* stmt, Call call) {
  std::function<void()> cancel;
  if (stmt != nullptr && *stmt) cancel = [handle = stmt->get()] { odbc().SQLCancel(handle); };
  const auto bound = std::chrono::seconds(options_.waitSeconds + options_.answerSeconds);
  watchdog_->arm(std::move(cancel), OdbcWatchdog::Clock::now() + bound);
  const SQLRETURN rc = call();
  const OdbcWatchdog::Outcome outcome = watchdog_->disarm();
  cancelled_ = outcome == OdbcWatchdog::Outcome::kCancelled;
  if (outcome == OdbcWatchdog::Outcome::kTimedOut) lost_ = true;
  return rc;
}

int32_t OdbcDriver::connect(std::string_view user, std::string_view password,
                            std::string_view service) {
  disconnect();
  missingDriver_.clear();
  family_ = OdbcFamily::kOther;
  // A driver on the PostgreSQL client library would take PG* variables as
  // defaults that can move the session (measured: PGHOSTADDR does), on
  // Windows too: they go before the driver manager and its drivers load.
  removePostgresEnvironment();
  if (loadOdbcApi() == nullptr) {
    missingDriver_ = kOdbcLibraryName;
    return ora::kNoSuchDriver;
  }
  constexpr std::string_view kZero("\0", 1);
  if (user.find(kZero) != std::string_view::npos || password.find(kZero) != std::string_view::npos)
    return ora::kLogonDenied;
  if (service.empty() || service.find(kZero) != std::string_view::npos) return ora::kServiceUnknown;

  SQLHANDLE env = SQL_NULL_HANDLE;
  const SQLRETURN allocated = odbc().SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  env_.reset(env);
  if (!succeeded(allocated) ||
      !succeeded(odbc().SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION,
                                      reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
    disconnect();
    return ora::kOutOfMemory;
  }
  std::string driver;
  std::string driverFile;
  int32_t r = chooseDriver(service, driver, driverFile);
  if (r != ora::kSuccess) {
    disconnect();
    return r;
  }
  SQLHANDLE dbc = SQL_NULL_HANDLE;
  const SQLRETURN dbcAllocated = odbc().SQLAllocHandle(SQL_HANDLE_DBC, env_.get(), &dbc);
  dbc_.reset(dbc);
  if (!succeeded(dbcAllocated)) {
    disconnect();
    return ora::kOutOfMemory;
  }
  odbc().SQLSetConnectAttr(dbc_.get(), SQL_ATTR_LOGIN_TIMEOUT,
                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(options_.waitSeconds)),
                           0);
  // The sockets that the connect opens are the session's.
  const std::vector<int> before = openSockets();
  if (!watchdog_)
    watchdog_ = std::make_unique<OdbcWatchdog>(std::chrono::seconds(options_.cancelSeconds));
  watchdog_->setSockets({});
  // The connect lies before anything is written: a signal during it shuts
  // the sockets it has opened, so that the driver's wait (its login
  // time-out, 30 s) ends at once; and, until the connect returns, every
  // socket it opens later (a signal that came while the driver was still
  // being loaded), as the deadline does.
  watchdog_->arm(
      [before] {
        std::vector<int> opened;
        for (int fd : openSockets()) {
          if (!std::binary_search(before.begin(), before.end(), fd)) opened.push_back(fd);
        }
        shutSockets(opened);
      },
      OdbcWatchdog::Clock::now() +
          std::chrono::seconds(options_.waitSeconds + options_.answerSeconds),
      /*repeat=*/true);
  r = connectDriver(user, password, service, driver, driverFile);
  Secret otherUser;
  Secret otherPassword;
  // PostgreSQL compares the bytes of the session that made the role: a login
  // refused as wrong may be right in the other encoding.
  if (r == ora::kLogonDenied && family_ == OdbcFamily::kPostgres &&
      otherLoginForm(user, password, otherUser, otherPassword)) {
    r = connectDriver(otherUser.view(), otherPassword.view(), service, driver, driverFile);
  }
  if (watchdog_->disarm() == OdbcWatchdog::Outcome::kCancelled && r != ora::kSuccess)
    r = ora::kCancelled;
  if (r != ora::kSuccess) {
    disconnect();
    return r;
  }
  connected_ = true;
  lost_ = false;
  std::vector<int> sockets;
  for (int fd : openSockets()) {
    if (!std::binary_search(before.begin(), before.end(), fd)) sockets.push_back(fd);
  }
  watchdog_->setSockets(std::move(sockets));
  // The driver's own file name confirms the family chosen before.
  SQLCHAR name[256] = {};
  SQLSMALLINT length = 0;
  if (succeeded(odbc().SQLGetInfo(dbc_.get(), SQL_DRIVER_NAME, name, sizeof name, &length))) {
    const OdbcFamily confirmed = odbcFamilyOf(reinterpret_cast<const char*>(name));
    if (confirmed != OdbcFamily::kOther) family_ = confirmed;
  }
  r = setUpSession();
  if (r != ora::kSuccess) disconnect();
  return r;
}

int32_t OdbcDriver::chooseDriver(std::string_view service, std::string& driver,
                                 std::string& driverFile) {
  const std::vector<DriverEntry> drivers = installedDrivers(env_.get());
  DriverEntry chosen;
  if (route_ == OdbcRoute::kDataSource) {
    // The data source's driver, as the driver manager registers it.
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
      SQLCHAR name[SQL_MAX_DSN_LENGTH + 1] = {};
      SQLCHAR description[512] = {};
      SQLSMALLINT nameLength = 0;
      SQLSMALLINT descriptionLength = 0;
      const SQLRETURN rc =
          odbc().SQLDataSources(env_.get(), direction, name, sizeof name, &nameLength, description,
                                sizeof description, &descriptionLength);
      if (!succeeded(rc)) break;
      direction = SQL_FETCH_NEXT;
      if (equalNoCase(reinterpret_cast<const char*>(name), service)) {
        chosen.name = reinterpret_cast<const char*>(description);
        break;
      }
    }
  } else {
    const char* named = std::getenv(kOracleDriverVariable);
    if (named != nullptr && *named != '\0') {
      chosen.name = named;
    } else {
      std::vector<std::string> names;
      for (const DriverEntry& entry : drivers) names.push_back(entry.name);
      chosen.name = firstOracleDriver(names);
      if (chosen.name.empty()) {
        missingDriver_ = "Oracle...";
        return ora::kNoSuchDriver;
      }
    }
  }
  bool registered = false;
  for (const DriverEntry& entry : drivers) {
    if (!equalNoCase(entry.name, chosen.name)) continue;
    chosen.file = entry.file;
    registered = true;
  }
  if (route_ == OdbcRoute::kOracle && !registered) {
    // A driver the driver manager does not know cannot be loaded.
    missingDriver_ = chosen.name;
    return ora::kNoSuchDriver;
  }
  // A data source may name its driver by the library's path.
  if (chosen.file.empty() && chosen.name.find_first_of("/\\") != std::string::npos)
    chosen.file = chosen.name;
  driver = chosen.name;
  family_ = route_ == OdbcRoute::kOracle && odbcFamilyOf(chosen.file) == OdbcFamily::kOther
                ? OdbcFamily::kOracle
                : familyOf(chosen);
  text_ = kOdbcWideTextOnly                  ? TextMode::kWide
          : family_ == OdbcFamily::kSqlite   ? TextMode::kUtf8
          : family_ == OdbcFamily::kPostgres ? TextMode::kLatin1
                                             : TextMode::kWide;
  if (chosen.file != chosen.name) driverFile = chosen.file;
  return ora::kSuccess;
}

int32_t OdbcDriver::connectDriver(std::string_view user, std::string_view password,
                                  std::string_view service, const std::string& driver,
                                  const std::string& driverFile) {
  SQLRETURN rc;
  if (route_ == OdbcRoute::kOracle) {
    if (!connectPlainValueOk(user)) return ora::kLogonDenied;
    if (!connectPlainValueOk(service)) return ora::kServiceUnknown;
    const WideSecret text = wideSecret(oracleConnectString(driver, user, password, service).view());
    SQLSMALLINT outLength = 0;
    rc = odbc().SQLDriverConnectW(dbc_.get(), nullptr, wides(text),
                                  static_cast<SQLSMALLINT>(text.size()), nullptr, 0, &outLength,
                                  SQL_DRIVER_NOPROMPT);
  } else if (text_ == TextMode::kWide) {
    const WideText dsn = toWide(service);
    const WideSecret uid = wideSecret(user);
    const WideSecret pwd = wideSecret(password);
    rc = odbc().SQLConnectW(dbc_.get(), wides(dsn), static_cast<SQLSMALLINT>(dsn.size()),
                            wides(uid), static_cast<SQLSMALLINT>(uid.size()), wides(pwd),
                            static_cast<SQLSMALLINT>(pwd.size()));
  } else {
    const std::string dsn(service);
    const Secret uid = text_ == TextMode::kUtf8 ? Secret::adopt(latin1ToUtf8(user)) : Secret(user);
    const Secret pwd =
        text_ == TextMode::kUtf8 ? Secret::adopt(latin1ToUtf8(password)) : Secret(password);
    rc = odbc().SQLConnect(dbc_.get(), chars(dsn), static_cast<SQLSMALLINT>(dsn.size()), chars(uid),
                           static_cast<SQLSMALLINT>(uid.size()), chars(pwd),
                           static_cast<SQLSMALLINT>(pwd.size()));
  }
  if (succeeded(rc)) return ora::kSuccess;
  const int32_t status = failure(dbc_, true);
  if (status == ora::kNoSuchDriver) {
    missingDriver_ = driver.empty() ? std::string(service) : driver;
    if (!driverFile.empty()) missingDriver_ += " (" + driverFile + ")";
  }
  return status;
}

int32_t OdbcDriver::setUpSession() {
  switch (family_) {
    case OdbcFamily::kPostgres: {
      // Through the narrow calls the server converts to and from Latin-1,
      // the tool's text. The wide calls leave it to the driver, which keeps
      // the client encoding it set (measured: behind its back, LATIN1 gave
      // empty values). A lock held by another session is waited for within
      // the bound. The server ends a statement by itself past the tool's
      // bound and its cancel's, so that one whose cancel never reached it
      // (or that the watch gave up) does not run on with its locks.
      int32_t r = text_ == TextMode::kLatin1 ? execDirect("SET client_encoding TO 'LATIN1'")
                                             : ora::kSuccess;
      const int64_t statementSeconds =
          int64_t{options_.waitSeconds} + options_.answerSeconds + options_.cancelSeconds;
      if (r == ora::kSuccess)
        r = execDirect("SET statement_timeout = " + std::to_string(statementSeconds * 1000));
      lockBudget_ = LockBudget(options_.waitSeconds);
      lockBoundMillis_ = 0;
      if (r == ora::kSuccess) r = setLockBound(int64_t{options_.waitSeconds} * 1000);
      return r;
    }
    case OdbcFamily::kSqlite:
    case OdbcFamily::kOracle:
    case OdbcFamily::kOther:
      break;
  }
  return ora::kSuccess;
}

int32_t OdbcDriver::setLockBound(int64_t millis) {
  if (family_ != OdbcFamily::kPostgres || millis == lockBoundMillis_) return ora::kSuccess;
  const int32_t r = execDirect("SET lock_timeout = " + std::to_string(millis));
  lockBoundMillis_ = r == ora::kSuccess ? millis : 0;
  return r;
}

int32_t OdbcDriver::newStatement() {
  freeStatement();
  SQLHANDLE stmt = SQL_NULL_HANDLE;
  if (!succeeded(odbc().SQLAllocHandle(SQL_HANDLE_STMT, dbc_.get(), &stmt))) {
    return connectionDead() ? ora::kConnectionLost : failure(dbc_);
  }
  stmt_.reset(stmt);
  return ora::kSuccess;
}

SqlDialect OdbcDriver::dialect() const {
  switch (family_) {
    case OdbcFamily::kPostgres:
      return SqlDialect::kPostgres;
    case OdbcFamily::kSqlite:
      return SqlDialect::kSqlite;
    case OdbcFamily::kOracle:
      return SqlDialect::kOracle;
    case OdbcFamily::kOther:
      break;
  }
  return SqlDialect::kStandard;
}

int32_t OdbcDriver::prepare(std::string_view statement, int32_t& placeholders) {
  placeholders = 0;
  // Only the one statement reaches the driver, without its ending ";": a
  // driver may run statements behind a ";" one by one (PostgreSQL's does),
  // or refuse the ";" itself (Oracle's).
  std::string_view body;
  const int32_t single = singleStatement(statement, dialect(), body);
  if (single != ora::kSuccess) return single;
  TranslatedSql sql = translatePlaceholders(body, dialect(), ParameterStyle::kOdbc);
  std::string& translated = sql.text;
  placeholders = sql.placeholders;
  if (translated.find('\0') != std::string::npos) return ora::kInvalidSql;
  // A parameter of the database's own syntax would take a value unbound.
  // (Oracle's "@" names a database link: there only the driver counts.)
  if (sql.foreignParameters > 0 &&
      (family_ == OdbcFamily::kSqlite || family_ == OdbcFamily::kPostgres))
    return ora::kNotAllBound;
  // The PostgreSQL driver puts texts of its own behind the statement: a
  // line comment at its end must not swallow them.
  if (family_ == OdbcFamily::kPostgres) translated.push_back('\n');
  // SQLite's driver scans the text for ";" and "?" itself, knowing no
  // comments: to SQLite a comment is a blank.
  if (family_ == OdbcFamily::kSqlite) translated = withoutComments(translated, dialect());
  SQLRETURN rc;
  if (text_ == TextMode::kWide) {
    const WideText wide = toWide(translated);
    rc = watched(&stmt_, [&] {
      return odbc().SQLPrepareW(stmt_.get(), wides(wide), static_cast<SQLINTEGER>(wide.size()));
    });
  } else {
    if (text_ == TextMode::kUtf8) translated = latin1ToUtf8(translated);
    rc = watched(&stmt_, [&] {
      return odbc().SQLPrepare(stmt_.get(), chars(translated),
                               static_cast<SQLINTEGER>(translated.size()));
    });
  }
  if (!succeeded(rc)) return failure(stmt_);
  // A parameter of the driver's own syntax that the tool does not bind.
  SQLSMALLINT driverCount = 0;
  if (succeeded(odbc().SQLNumParams(stmt_.get(), &driverCount)) && driverCount != placeholders)
    return ora::kNotAllBound;
  return ora::kSuccess;
}

int32_t OdbcDriver::bind(const std::vector<BindValue>& binds) {
  parameters_.assign(binds.size(), Parameter{});
  for (std::size_t i = 0; i < binds.size(); ++i) {
    const BindValue& value = binds[i];
    Parameter& p = parameters_[i];
    const auto number = static_cast<SQLUSMALLINT>(i + 1);
    SQLRETURN rc;
    if (value.kind == BindValue::Kind::kText) {
      // A text value ends at a zero byte, as a null-terminated string.
      const std::string_view text = std::string_view(value.text).substr(0, value.text.find('\0'));
      if (text_ == TextMode::kWide) {
        p.wide = toWide(text);
        p.indicator = static_cast<SQLLEN>(p.wide.size() * sizeof(SQLWCHAR));
        rc = odbc().SQLBindParameter(stmt_.get(), number, SQL_PARAM_INPUT, SQL_C_WCHAR,
                                     SQL_WVARCHAR, p.wide.empty() ? 1 : p.wide.size(), 0,
                                     wides(p.wide), p.indicator, &p.indicator);
      } else {
        p.bytes = text_ == TextMode::kUtf8 ? latin1ToUtf8(text) : std::string(text);
        p.indicator = static_cast<SQLLEN>(p.bytes.size());
        rc = odbc().SQLBindParameter(stmt_.get(), number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                     p.bytes.empty() ? 1 : p.bytes.size(), 0, chars(p.bytes),
                                     p.indicator, &p.indicator);
      }
    } else if (value.kind == BindValue::Kind::kInt16) {
      p.int16 = static_cast<SQLSMALLINT>(value.number);
      rc = odbc().SQLBindParameter(stmt_.get(), number, SQL_PARAM_INPUT, SQL_C_SSHORT, SQL_SMALLINT,
                                   0, 0, &p.int16, 0, &p.indicator);
    } else {
      p.int32 = static_cast<SQLINTEGER>(value.number);
      rc = odbc().SQLBindParameter(stmt_.get(), number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER,
                                   0, 0, &p.int32, 0, &p.indicator);
    }
    if (!succeeded(rc)) return failure(stmt_);
  }
  return ora::kSuccess;
}

int32_t OdbcDriver::execDirect(std::string_view statement) {
  int32_t r = newStatement();
  if (r != ora::kSuccess) return r;
  SQLRETURN rc = SQL_SUCCESS;
  if (text_ == TextMode::kWide) {
    const WideText wide = toWide(statement);
    rc = watched(&stmt_, [&] {
      return odbc().SQLPrepareW(stmt_.get(), wides(wide), static_cast<SQLINTEGER>(wide.size()));
    });
  } else {
    const std::string text =
        text_ == TextMode::kUtf8 ? latin1ToUtf8(statement) : std::string(statement);
    rc = watched(&stmt_, [&] {
      return odbc().SQLPrepare(stmt_.get(), chars(text), static_cast<SQLINTEGER>(text.size()));
    });
  }
  if (succeeded(rc)) rc = watched(&stmt_, [&] { return odbc().SQLExecute(stmt_.get()); });
  r = succeeded(rc) || rc == SQL_NO_DATA ? ora::kSuccess : failure(stmt_);
  freeStatement();
  return r;
}

int32_t OdbcDriver::beginTransaction() {
  const SQLRETURN rc = odbc().SQLSetConnectAttr(
      dbc_.get(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  if (!succeeded(rc)) return failure(dbc_);
  inTransaction_ = true;
  return ora::kSuccess;
}

int32_t OdbcDriver::endTransaction(bool commit) {
  SQLRETURN rc = watched(nullptr, [&] {
    return odbc().SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), commit ? SQL_COMMIT : SQL_ROLLBACK);
  });
  int32_t status = succeeded(rc) ? ora::kSuccess : failure(dbc_);
  // A driver may report a commit on a connection that has died as done.
  if (status == ora::kSuccess && commit && connectionDead()) status = ora::kConnectionLost;
  inTransaction_ = false;
  // A lock bound set in a transaction that did not commit is undone.
  if (status != ora::kSuccess || !commit) lockBoundMillis_ = 0;
  rc = odbc().SQLSetConnectAttr(dbc_.get(), SQL_ATTR_AUTOCOMMIT,
                                reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  if (status == ora::kSuccess && !succeeded(rc)) status = failure(dbc_);
  return status;
}

int32_t OdbcDriver::executeText(std::string_view statement) {
  if (!connected()) return ora::kConnectionLost;
  if (query_.active()) closeQuery();
  SchemaName schema;
  if (!parseSchemaStatement(statement, schema)) return execDirect(statement);
  switch (family_) {
    case OdbcFamily::kPostgres: {
      // Unquoted names fold to lower case. Setting a search path never
      // fails, so the schema is looked up first.
      std::string name = schema.name;
      if (!schema.quoted) {
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      int32_t placeholders = 0;
      int32_t items = 0;
      int32_t r = prepareQuery(
          "SELECT pg_catalog.set_config('search_path', pg_catalog.quote_ident(nspname), false) "
          "FROM pg_catalog.pg_namespace WHERE nspname = :name",
          QueryKind::kFixed, placeholders);
      if (r == ora::kSuccess) r = openQuery({BindValue::ofText(name)}, items);
      QueryRow row;
      if (r == ora::kSuccess) r = fetchRow(row);
      closeQuery();
      return r == ora::kNoData ? ora::kSchemaMissing : r;
    }
    case OdbcFamily::kSqlite: {
      // The data source's file is its main database; attached once more
      // under the schema's name, "SCHEMA.TABLE" and "TABLE" both reach it.
      std::string quoted = "\"";
      for (char c : schema.name) {
        quoted.push_back(c);
        if (c == '"') quoted.push_back('"');
      }
      quoted.push_back('"');
      return execDirect(
          "ATTACH DATABASE (SELECT file FROM pragma_database_list WHERE name = 'main') AS " +
          quoted);
    }
    case OdbcFamily::kOracle:
    case OdbcFamily::kOther:
      break;
  }
  // Oracle knows the statement as it is written.
  return execDirect(statement);
}

int32_t OdbcDriver::executeFixed(std::string_view statement, const std::vector<BindValue>& binds) {
  writeBoundCut_ = false;
  if (!connected()) return ora::kConnectionLost;
  if (query_.active()) closeQuery();
  if (!inTransaction_) {
    const int32_t r = beginTransaction();
    if (r != ora::kSuccess) return r;
  }
  // The run's row writes share one bound for their lock waits.
  const int64_t lockBound = lockBudget_.nextBoundMillis();
  if (const int32_t r = setLockBound(lockBound); r != ora::kSuccess) return r;
  // Only PostgreSQL and Oracle wait by the budget's bound.
  writeBoundCut_ = (family_ == OdbcFamily::kPostgres || family_ == OdbcFamily::kOracle) &&
                   lockBudget_.cutsNextBound();
  int32_t r = newStatement();
  int32_t placeholders = 0;
  if (r == ora::kSuccess) r = prepare(statement, placeholders);
  if (r == ora::kSuccess && static_cast<std::size_t>(placeholders) != binds.size())
    r = ora::kNotAllBound;
  if (r == ora::kSuccess) r = bind(binds);
  if (r != ora::kSuccess) {
    freeStatement();
    return r;
  }
  if (family_ == OdbcFamily::kOracle) {
    // Oracle has no session setting for row-lock waits: the driver cancels
    // a statement still waiting at the bound (ORA-01013).
    // Its unit is the second: the shortest is 1 (0 means none).
    const auto seconds = static_cast<SQLULEN>((lockBound + 999) / 1000);
    odbc().SQLSetStmtAttr(stmt_.get(), SQL_ATTR_QUERY_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(seconds), 0);
  }
  const auto started = WaitClock::now();
  const SQLRETURN rc = watched(&stmt_, [&] { return odbc().SQLExecute(stmt_.get()); });
  lockBudget_.spend(WaitClock::now() - started);
  if (rc == SQL_NO_DATA) {
    r = ora::kNoData;
  } else if (!succeeded(rc)) {
    r = failure(stmt_);
    // (A cancel by a signal stays a cancel.)
    if (family_ == OdbcFamily::kOracle && r == ora::kCancelled && !cancelled_)
      r = ora::kResourceBusy;
  } else {
    SQLLEN rows = -1;
    if (succeeded(odbc().SQLRowCount(stmt_.get(), &rows)) && rows == 0) r = ora::kNoData;
  }
  freeStatement();
  return r;
}

int32_t OdbcDriver::commit() {
  if (!connected()) return ora::kConnectionLost;
  if (query_.active()) closeQuery();
  if (connectionDead()) return ora::kConnectionLost;
  if (!inTransaction_) return ora::kSuccess;
  return endTransaction(true);
}

int32_t OdbcDriver::beginReadOnlyTransaction() {
  if (!connected()) return ora::kConnectionLost;
  if (query_.active()) closeQuery();
  if (inTransaction_) return ora::kInvalidSql;
  if (family_ == OdbcFamily::kSqlite) {
    const int32_t r = execDirect("PRAGMA query_only = 1");
    queryOnlySession_ = r == ora::kSuccess;
    return r;
  }
  int32_t r = beginTransaction();
  if (r == ora::kSuccess) r = execDirect("SET TRANSACTION READ ONLY");
  if (r != ora::kSuccess && inTransaction_) endTransaction(false);
  return r;
}

void OdbcDriver::rollbackReadOnlyTransaction() {
  if (!connected()) return;
  if (query_.active()) closeQuery();
  if (queryOnlySession_) {
    queryOnlySession_ = false;
    execDirect("PRAGMA query_only = 0");
  } else if (inTransaction_) {
    endTransaction(false);
  }
}

int32_t OdbcDriver::beginQueryScope() {
  if (family_ == OdbcFamily::kSqlite) {
    // SQLite's driver offers no read-only check of a statement: the session
    // refuses every write while an installation's query runs.
    // (Inside a read-only span the session is set so already, and stays so.)
    if (query_.kind() == QueryKind::kFixed || queryOnlySession_) return ora::kSuccess;
    const int32_t r = execDirect("PRAGMA query_only = 1");
    if (r == ora::kSuccess) query_.setScope(ServerQuery::Scope::kSessionSetting);
    return r;
  }
  if (inTransaction_) return ora::kSuccess;
  // A query that may write begins the session's transaction, as an Oracle
  // cursor's work belongs to the session's: durable with its next commit,
  // undone when the session ends before one, its row locks held till then.
  // A failed statement undoes only itself (the PostgreSQL driver's
  // statement-level rollback; Oracle's own).
  if (query_.kind() == QueryKind::kQuery &&
      (family_ == OdbcFamily::kPostgres || family_ == OdbcFamily::kOracle))
    return beginTransaction();
  const bool ownTransaction =
      family_ == OdbcFamily::kPostgres ||
      (family_ == OdbcFamily::kOracle && query_.kind() == QueryKind::kReadOnly);
  if (!ownTransaction) return ora::kSuccess;
  // The query's own transaction ends at its close: committed, so that a
  // query of the tool's own keeps what it set (the schema's search path), or
  // rolled back for a read-only query, whose transaction refuses every write.
  int32_t r = beginTransaction();
  if (r == ora::kSuccess) {
    query_.setScope(ServerQuery::Scope::kOwnTransaction);
    if (query_.kind() == QueryKind::kReadOnly) r = execDirect("SET TRANSACTION READ ONLY");
  }
  return r;
}

int32_t OdbcDriver::prepareBareStatement(std::string_view statement) {
  int32_t r = newStatement();
  int32_t placeholders = 0;
  if (r == ora::kSuccess) r = prepare(statement, placeholders);
  // The driver describes a prepared statement by asking the server, which
  // parses it then.
  SQLSMALLINT columns = 0;
  if (r == ora::kSuccess &&
      !succeeded(watched(&stmt_, [&] { return odbc().SQLNumResultCols(stmt_.get(), &columns); })))
    r = failure(stmt_);
  // A statement without select items is no query (COMMIT, SET, DROP).
  if (r == ora::kSuccess && columns == 0) r = ora::kWriteInReadOnly;
  freeStatement();
  return r;
}

int32_t OdbcDriver::prepareQuery(std::string_view statement, QueryKind kind,
                                 int32_t& placeholderCount) {
  placeholderCount = 0;
  if (!connected()) return ora::kConnectionLost;
  if (query_.active()) closeQuery();
  query_.begin(kind);
  // A text without a statement, or with a second one, is refused before
  // anything else is asked of it, as on every route.
  std::string_view body;
  const int32_t single = singleStatement(statement, dialect(), body);
  if (single != ora::kSuccess) return single;
  statement = body;
  if (kind != QueryKind::kFixed && family_ != OdbcFamily::kPostgres) {
    // Without a cursor to declare, a query is known by its first word.
    const std::string keyword = firstKeyword(statement);
    if (keyword != "SELECT" && keyword != "WITH" && keyword != "VALUES") {
      // SQLite's driver compiles no other statement before it runs: a word
      // that begins no statement of SQLite's is its syntax error.
      if (family_ == OdbcFamily::kSqlite && !beginsSqliteStatement(keyword))
        return ora::kInvalidSql;
      return ora::kWriteInReadOnly;
    }
  }
  // Prepared from here on, so that a failure below ends the query's scope.
  query_.prepared(0);
  int32_t r = beginQueryScope();
  int32_t placeholders = 0;
  if (r == ora::kSuccess && family_ == OdbcFamily::kPostgres) {
    // PostgreSQL runs every query as a cursor of the tool's own; the bare
    // statement is prepared first, so that a fault in its text is
    // reported as such.
    query_.setCursor(true);
    if (kind != QueryKind::kFixed) r = prepareBareStatement(statement);
    if (r == ora::kSuccess) r = newStatement();
    if (r == ora::kSuccess)
      r = prepare(
          std::string("DECLARE ") + kCursorName + " NO SCROLL CURSOR FOR " + std::string(statement),
          placeholders);
  } else {
    if (r == ora::kSuccess) r = newStatement();
    if (r == ora::kSuccess) r = prepare(statement, placeholders);
  }
  query_.setPlaceholders(placeholders);
  if (r != ora::kSuccess) {
    query_.fail(r);
    closeQuery();
    return r;
  }
  placeholderCount = placeholders;
  return ora::kSuccess;
}

int32_t OdbcDriver::queryRefusal(int32_t status) const {
  if (query_.kind() == QueryKind::kFixed) return status;
  // The statement was understood, so a cursor refused for its form (42601)
  // or for a write in its WITH (0A000) means it is no query.
  if (query_.cursor() && (lastState_ == "42601" || lastState_ == "0A000"))
    return ora::kWriteInReadOnly;
  return query_.refusal(status);
}

int32_t OdbcDriver::openQuery(const std::vector<BindValue>& binds, int32_t& itemCount) {
  itemCount = 0;
  if (!connected()) return ora::kConnectionLost;
  if (const int32_t r = query_.checkOpen(binds.size()); r != ora::kSuccess) return r;
  int32_t r = bind(binds);
  if (r != ora::kSuccess) return r;
  query_.setState(ServerQuery::State::kOpen);
  SQLRETURN rc = watched(&stmt_, [&] { return odbc().SQLExecute(stmt_.get()); });
  if (query_.cursor() && succeeded(rc)) {
    // The cursor is declared; its first row comes with the first batch.
    batches_.restart();
    r = fetchBatch();
  } else if (rc == SQL_NO_DATA && !query_.cursor()) {
    query_.setState(ServerQuery::State::kEnded);
  } else if (!succeeded(rc)) {
    r = failure(stmt_);
  }
  if (r != ora::kSuccess) return queryRefusal(query_.fail(r));
  SQLSMALLINT columns = 0;
  if (!succeeded(odbc().SQLNumResultCols(stmt_.get(), &columns))) return failure(stmt_);
  query_.setItems(columns);
  itemCount = columns;
  return ora::kSuccess;
}

int32_t OdbcDriver::fetchRow(QueryRow& row) {
  row.clear();
  if (!connected()) return ora::kConnectionLost;
  if (query_.state() == ServerQuery::State::kEnded) return ora::kNoData;
  if (const int32_t r = query_.checkFetch(); r != ora::kSuccess) return r;
  if (query_.items() == 0) {
    query_.setState(ServerQuery::State::kEnded);
    return ora::kNoData;
  }
  SQLRETURN rc = watched(&stmt_, [&] { return odbc().SQLFetch(stmt_.get()); });
  if (rc == SQL_NO_DATA && query_.cursor() && batches_.spentFull()) {
    // The batch is used up and was full: the next one may hold more.
    if (const int32_t r = fetchBatch(); r != ora::kSuccess) return queryRefusal(query_.fail(r));
    rc = watched(&stmt_, [&] { return odbc().SQLFetch(stmt_.get()); });
  }
  if (rc == SQL_NO_DATA) {
    query_.setState(ServerQuery::State::kEnded);
    return ora::kNoData;
  }
  batches_.took();
  if (!succeeded(rc)) return queryRefusal(query_.fail(failure(stmt_)));
  row.resize(static_cast<std::size_t>(query_.items()));
  for (int32_t c = 0; c < query_.items(); ++c) {
    const int32_t r = readItem(static_cast<uint16_t>(c + 1), row[static_cast<std::size_t>(c)]);
    if (r != ora::kSuccess) {
      // A text without a Latin-1 form is named by its number: the row ends
      // with it, as the interface asks.
      if (r == ora::kBadCharacter) {
        row.resize(static_cast<std::size_t>(c) + 1);
      } else {
        row.clear();
      }
      return r;
    }
  }
  return ora::kSuccess;
}

int32_t OdbcDriver::readItem(uint16_t column, std::optional<std::string>& item) {
  item.reset();
  bool isNull = false;
  if (text_ == TextMode::kWide) {
    std::u16string wide;
    if (!succeeded(readPieces<SQLWCHAR>(stmt_.get(), column, SQL_C_WCHAR, wide, isNull)))
      return failure(stmt_);
    if (isNull) return ora::kSuccess;
    std::string latin1;
    if (!utf16ToLatin1(wide, latin1)) return ora::kBadCharacter;
    item = std::move(latin1);
    return ora::kSuccess;
  }
  std::string bytes;
  if (!succeeded(readPieces<char>(stmt_.get(), column, SQL_C_CHAR, bytes, isNull)))
    return failure(stmt_);
  if (isNull) return ora::kSuccess;
  if (text_ == TextMode::kUtf8) {
    std::string latin1;
    switch (utf8ToLatin1(bytes, latin1)) {
      case Utf8ToLatin1::kConverted:
        bytes = std::move(latin1);
        break;
      case Utf8ToLatin1::kNotUtf8:
        break;  // stored bytes taken as they are
      case Utf8ToLatin1::kNotLatin1:
        return ora::kBadCharacter;
    }
  }
  item = std::move(bytes);
  return ora::kSuccess;
}

int32_t OdbcDriver::fetchBatch() {
  const int32_t rows = batches_.next();
  int32_t r = newStatement();
  const std::string fetch = "FETCH FORWARD " + std::to_string(rows) + " FROM " + kCursorName + "\n";
  if (r == ora::kSuccess) {
    const SQLRETURN rc = watched(&stmt_, [&] {
      return odbc().SQLExecDirect(stmt_.get(), chars(fetch), static_cast<SQLINTEGER>(fetch.size()));
    });
    if (!succeeded(rc)) r = failure(stmt_);
  }
  return r;
}

int32_t OdbcDriver::closeQuery() {
  if (!query_.active()) return ora::kInvalidCursor;
  const bool wasOpen = query_.opened();
  // Freeing the statement drops the rows not fetched and ends its read.
  freeStatement();
  const int32_t closed = query_.close();
  const ServerQuery::Scope scope = query_.takeScope();
  // Inside a transaction of row writes the cursor must go; otherwise the
  // query's own transaction ends it.
  // (A cursor whose declaration failed is not there to close.)
  if (query_.cursor() && connected() && scope == ServerQuery::Scope::kNone && wasOpen)
    execDirect(std::string("CLOSE ") + kCursorName);
  query_.setCursor(false);
  int32_t r = ora::kSuccess;
  if (scope != ServerQuery::Scope::kNone && connected()) {
    // What a query of the tool's own did is committed (it may have set the
    // schema's search path), unless it failed; a read-only one is undone.
    const bool keep = query_.keepsWork();
    if (scope == ServerQuery::Scope::kSessionSetting) {
      r = execDirect("PRAGMA query_only = 0");
    } else {
      // Only a commit that fails concerns the caller.
      r = endTransaction(keep);
      if (!keep) r = ora::kSuccess;
    }
  }
  if (r != ora::kSuccess) return r;
  return closed;
}

}  // namespace ravlon
