/*
 * Connects a run to its database and forwards its row writes and queries. connectDatabase reads
 * the login through the setting reader and hands it to open, which picks a driver, opens the
 * session on it and then builds the statement object on that driver. The statement object exists
 * only after a successful open, so the forwarding methods take its absence as "not connected" and
 * return that status without touching a driver. Failures are printed to the console as well as
 * returned, with setting values masked or escaped first.
 */
#include "db/client_database.h"

#include <utility>

#include "db/driver/odbc_driver.h"
#include "db/oracle_status.h"
#include "db/sql_hlp.h"
#ifndef _WIN32
#include "db/driver/postgres_driver.h"
#include "db/driver/sqlite_driver.h"
#endif
#include "base/shown_bytes.h"
#include "base/text.h"
#include "load/run_state.h"

namespace ravlon {

std::unique_ptr<DbDriver> makeDbDriver(DbSystem system, DbOptions options) {
  switch (system) {
#ifdef _WIN32
    case DbSystem::kSqlite:
    case DbSystem::kPostgres:
      // No client of the native drivers exists for the Windows build.
      break;
#else
    case DbSystem::kSqlite:
      return std::make_unique<SqliteDriver>(options);
    case DbSystem::kPostgres:
      return std::make_unique<PostgresDriver>(options);
#endif
    // ODBC and Oracle share one driver class and differ only in the route it is given.
    case DbSystem::kOdbc:
      return std::make_unique<OdbcDriver>(OdbcRoute::kDataSource, options);
    case DbSystem::kOracle:
      return std::make_unique<OdbcDriver>(OdbcRoute::kOracle, options);
    case DbSystem::kUnknown:
      break;
  }
  // Null stands for two cases, an unknown system and a native driver left out of the Windows
  // build. open rules out the first before it calls, so there a null means the second.
  return nullptr;
}

std::string shownSetting(std::string_view value, std::string_view password) {
  // The check for an empty value comes first so that an unset setting beside an empty password
  // shows as empty, not as masked. The mask has ten characters whatever the password's length.
  if (!value.empty() && value == password) return "**********";
  return escapedText(value);
}

std::string unsupportedSystemText(std::string_view dbSystem, std::string_view password) {
  // Readability is tested before anything is shown. An empty value passes the test and leaves two
  // spaces in the text below.
  if (!isDbSystemText(dbSystem)) {
    return "Datenbanksystem nicht lesbar: Einstellungsschl\xFCssel RAVLON_SETTINGS_KEY falsch\n";
  }
  return "Datenbanksystem " + shownSetting(dbSystem, password) +
         " wird nicht unterst\xFC"
         "tzt\n";
}

ClientDatabase::ClientDatabase(Console& console, SettingReader settings, DbOptions options,
                               QueryKind valueQueryKind)
    : console_(console),
      settings_(std::move(settings)),
      options_(options),
      valueQueryKind_(valueQueryKind) {}

// Members are destroyed in reverse order of declaration, so sql_ goes before the driver_ it was
// built on.
ClientDatabase::~ClientDatabase() = default;

int32_t ClientDatabase::open(const std::string& dbSystem, std::string_view user,
                             std::string_view password, const std::string& service,
                             const std::string& schema) {
  // The statement object was built on the driver, so it must go first. Clearing both also means
  // that a failed reopen leaves no earlier session in use.
  sql_.reset();
  driver_.reset();
  // A name of 40 characters is still looked up; one of 41 counts as unknown without a lookup.
  const DbSystem system =
      dbSystem.size() > kDbSystemChars ? DbSystem::kUnknown : dbSystemOf(dbSystem);
  if (system == DbSystem::kUnknown) {
    console_.print(unsupportedSystemText(dbSystem, password));
    return ora::kNoSuchDriver;
  }
  driver_ = makeDbDriver(system, options_);
  if (!driver_) {
    // A system the build has no driver for (SQLite and PostgreSQL in the
    // Windows build).
    console_.print("Datenbanksystem " + dbSystem + " ist nicht Teil der Windows-Version\n");
    return ora::kNoSuchDriver;
  }
  const int32_t r = openSession(*driver_, user, password, service, schema);
  // The driver's name has to be asked for here, since the reset below destroys the object that
  // knows it.
  if (r == ora::kNoSuchDriver) {
    // The driver manager or the database's driver cannot be found or loaded.
    const std::string driver = driver_->missingDriver();
    if (!driver.empty()) {
      console_.print("ODBC-Treiber " + escapedText(driver) + " kann nicht geladen werden\n");
    }
  }
  // Dropping the driver keeps the object in its unconnected state: statementDialect falls back to
  // the standard rules and commitWork reports a failure.
  if (r != ora::kSuccess) {
    driver_.reset();
    return r;
  }
  sql_ = std::make_unique<RavlonSql>(*driver_, valueQueryKind_);
  return ora::kSuccess;
}

int32_t ClientDatabase::connectDatabase(RunState& state) {
  std::string service;
  state.dbSystem.clear();
  const Secret user = settings_("LOGIN", state.settingsKey.view());
  const Secret password = settings_("PASS", state.settingsKey.view());
  state.dbSystem = std::string(settings_("DB_SYSTEM", state.settingsKey.view()).view());
  const Secret net8 = settings_("NET8", state.settingsKey.view());
  // A longer name is dropped, not cut: 41 characters are used, 42 leave the service empty, and
  // open is then called with an empty name.
  if (net8.size() <= kServiceNameChars) service = std::string(net8.view());
  // Changes the run state itself, so "Kvsystem" is "KVSYSTEM" for open and for later readers of
  // the state.
  upperCase(state.schema);

  // A settings file that could not be read was reported already.
  const int32_t r = state.settingsUnreadable
                        ? ora::kNoSuchDriver
                        : open(state.dbSystem, user.view(), password.view(), service, state.schema);
  if (r == ora::kSuccess) return r;
  // Follows whatever open has printed about the cause, so an unknown system gives two lines.
  console_.print("Datenbankverbindung fehlgeschlagen, Fehler: " + std::to_string(r) + "\n");
  if (state.verbose) {
    console_.print("DBSys   : " + shownSetting(state.dbSystem, password.view()) +
                   "\nUser    : " + shownSetting(user.view(), password.view()) +
                   "\nPasswort: **********\nNet8    : " + shownSetting(service, password.view()) +
                   "\nSchema  : Kvsystem\n");
  }
  return r;
}

SqlDialect ClientDatabase::statementDialect() const {
  return driver_ ? driver_->dialect() : SqlDialect::kStandard;
}

// The result runs opposite to the status methods: 1 is success and 0 is failure, with the reason
// kept for lastCommitStatus. The call below needs its namespace because this method's name hides
// the free function.
int32_t ClientDatabase::commitWork() {
  if (!driver_) {
    commitStatus_ = ora::kNotConnected;
    return 0;
  }
  return ravlon::commitWork(*driver_, commitStatus_);
}

int32_t ClientDatabase::markLoadStart(std::string_view terminalName, std::string_view timestamp,
                                      std::string_view userName, std::string_view loadName,
                                      int16_t loadType) {
  return sql_ ? sql_->markLoadStart(terminalName, timestamp, userName, loadName, loadType)
              : ora::kNotConnected;
}

int32_t ClientDatabase::writeLoadStatus(std::string_view terminalName, std::string_view timestamp,
                                        int32_t status, int16_t progress) {
  return sql_ ? sql_->writeLoadStatus(terminalName, timestamp, status, progress)
              : ora::kNotConnected;
}

int32_t ClientDatabase::markLoadEnd(std::string_view terminalName, std::string_view timestamp) {
  return sql_ ? sql_->markLoadEnd(terminalName, timestamp) : ora::kNotConnected;
}

// Without a session nothing is owed: the result is false and the code is 0.
bool ClientDatabase::owedStatus(int32_t& status) const {
  status = 0;
  return sql_ && sql_->owedStatus(status);
}

int32_t ClientDatabase::writeOwedStatus(std::string_view timestamp) {
  return sql_ ? sql_->writeOwedStatus(timestamp) : ora::kNotConnected;
}

int32_t ClientDatabase::openValueQuery(std::string_view statement, std::string_view terminalName) {
  return sql_ ? sql_->openValueQuery(statement, terminalName) : ora::kNotConnected;
}

int32_t ClientDatabase::fetchValueRow(ValueRow& row) {
  return sql_ ? sql_->fetchValueRow(row) : ora::kNotConnected;
}

int32_t ClientDatabase::closeValueQuery() {
  return sql_ ? sql_->closeValueQuery() : ora::kNotConnected;
}

int32_t ClientDatabase::openSiteQuery() {
  return sql_ ? sql_->openSiteQuery() : ora::kNotConnected;
}

int32_t ClientDatabase::fetchSite(std::string& site) {
  return sql_ ? sql_->fetchSite(site) : ora::kNotConnected;
}

int32_t ClientDatabase::closeSiteQuery() {
  return sql_ ? sql_->closeSiteQuery() : ora::kNotConnected;
}

}  // namespace ravlon
