// The ODBC driver: a session through the ODBC driver manager, with any
// driver it has registered; Oracle installations reach their database this
// way.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"
#include "db/driver/db_driver.h"
#include "db/driver/lock_budget.h"
#include "db/driver/odbc_status.h"
#include "db/driver/odbc_watchdog.h"
#include "db/driver/server_query.h"
#include "db/driver/unique_handle.h"

namespace ravlon {

// How the service name leads to a driver.
enum class OdbcRoute {
  // DB_SYSTEM "ODBC": the service name is a data source of the driver
  // manager, connected with SQLConnect(service, user, password).
  kDataSource,
  // DB_SYSTEM "ORACLE": the service name is an Oracle net service name,
  // the DBQ of a connection string for the Oracle ODBC driver.
  kOracle,
};

// The kinds of ODBC handles, by their numbers in the ODBC interface.
enum class OdbcHandleType : int16_t { kEnvironment = 1, kConnection = 2, kStatement = 3 };
// Frees an ODBC handle of `Type`.
template <OdbcHandleType Type>
struct OdbcHandleFree {
  void operator()(void* handle) const;
};
// The driver manager's environment, connection and statement handles, each
// freed once by its owner; one kind never stands for another.
using OdbcEnvironment = UniqueHandle<void*, OdbcHandleFree<OdbcHandleType::kEnvironment>>;
using OdbcConnection = UniqueHandle<void*, OdbcHandleFree<OdbcHandleType::kConnection>>;
using OdbcStatement = UniqueHandle<void*, OdbcHandleFree<OdbcHandleType::kStatement>>;

// The environment variable that names the Oracle route's driver.
inline constexpr const char* kOracleDriverVariable = "RAVLON_ORACLE_ODBC_DRIVER";

// Returns the connection string of the Oracle route, or the empty text when
// `user` or `service` holds ";", "{", "}" or "=" (which would change what
// the string says): the password goes in braces, so it may hold anything.
Secret oracleConnectString(std::string_view driver, std::string_view user,
                           std::string_view password, std::string_view service);

// Returns the name of the first of `drivers` that begins with "Oracle", or
// the empty text.
std::string firstOracleDriver(const std::vector<std::string>& drivers);

// Texts are Latin-1 at the interface whatever the driver speaks: UTF-8
// through SQLite's driver, Latin-1 by the client encoding through
// PostgreSQL's, UTF-16 (the wide calls) through Oracle's and any other.
// Every value is read whole with its indicator, so NULLs and widths are the
// tool's matter. Row writes form a transaction up to the commit, and so does
// an installation's query on PostgreSQL and Oracle; other queries run in
// autocommit mode or a transaction of their own, so that their read ends
// with their close.
class OdbcDriver : public DbDriver {
 public:
  explicit OdbcDriver(OdbcRoute route, DbOptions options = {});
  ~OdbcDriver() override;
  OdbcDriver(const OdbcDriver&) = delete;
  OdbcDriver& operator=(const OdbcDriver&) = delete;

  int32_t connect(std::string_view user, std::string_view password,
                  std::string_view service) override;
  SqlDialect dialect() const override;
  int32_t executeText(std::string_view statement) override;
  int32_t executeFixed(std::string_view statement, const std::vector<BindValue>& binds) override;
  bool lastWriteBoundCut() const override { return writeBoundCut_; }
  int32_t commit() override;
  int32_t beginReadOnlyTransaction() override;
  void rollbackReadOnlyTransaction() override;
  int32_t prepareQuery(std::string_view statement, QueryKind kind,
                       int32_t& placeholderCount) override;
  int32_t openQuery(const std::vector<BindValue>& binds, int32_t& itemCount) override;
  int32_t fetchRow(QueryRow& row) override;
  int32_t closeQuery() override;

  // The driver (or driver manager) that the last connect looked for.
  std::string missingDriver() const override { return missingDriver_; }
  // Returns the family of the connected driver.
  OdbcFamily family() const { return family_; }

 private:
  enum class TextMode { kUtf8, kLatin1, kWide };
  // One bound value, kept until the statement has run.
  struct Parameter;

  // Returns the status of choosing the driver (its registered name and its
  // library file, when known) and its family, before the connect.
  int32_t chooseDriver(std::string_view service, std::string& driver, std::string& driverFile);
  // Returns the status of the connect call itself.
  int32_t connectDriver(std::string_view user, std::string_view password, std::string_view service,
                        const std::string& driver, const std::string& driverFile);
  // Returns the status of the session settings the family needs.
  int32_t setUpSession();
  // Returns the status of the last call on `stmt` that failed.
  int32_t failure(const OdbcStatement& stmt);
  // Returns the status of the last call on `dbc` that failed; `connecting`
  // for the connect itself.
  int32_t failure(const OdbcConnection& dbc, bool connecting = false);
  // Returns the status of the last call on `handle` (of `type`) that failed.
  int32_t failureOn(int16_t type, void* handle, bool connecting);
  // Returns the status of `statement` run at once, without binds.
  int32_t execDirect(std::string_view statement);
  // Returns the status of allocating a statement handle into `stmt_`.
  int32_t newStatement();
  void freeStatement();
  // Returns the status of preparing `statement` on `stmt_` and the number of
  // its placeholders, as the tool and as the driver counts them.
  int32_t prepare(std::string_view statement, int32_t& placeholders);
  // Returns the status of binding `binds` to `stmt_`.
  int32_t bind(const std::vector<BindValue>& binds);
  // Returns the status of reading item `column` (from 1) of the current row.
  int32_t readItem(uint16_t column, std::optional<std::string>& item);
  // Returns the status of ending the transaction (commit or roll back), and
  // turns autocommit back on.
  int32_t endTransaction(bool commit);
  // Returns the status of beginning a transaction (autocommit off).
  int32_t beginTransaction();
  // Returns true when the driver says the connection is dead.
  bool connectionDead();
  // Returns the return code of `call`, a call that may wait on the server,
  // watched: a signal during it cancels `stmt` (when given), and past the
  // bound the session is given up (`lost_`).
  template <typename Call>
  short watched(const OdbcStatement* stmt, Call call);
  // Returns true while the session can be used: connected and not given up.
  bool connected() const { return connected_ && !lost_; }
  void disconnect();

  OdbcRoute route_;
  // Returns the status of setting the session's lock bound to `millis` on
  // PostgreSQL (sent only when it differs from the bound set last).
  int32_t setLockBound(int64_t millis);

  DbOptions options_;
  OdbcEnvironment env_;
  OdbcConnection dbc_;
  OdbcStatement stmt_;
  bool connected_ = false;
  // The server stayed silent past the bound: the session is given up.
  bool lost_ = false;
  // The last watched call was cancelled by a signal.
  bool cancelled_ = false;
  std::unique_ptr<OdbcWatchdog> watchdog_;
  OdbcFamily family_ = OdbcFamily::kOther;
  TextMode text_ = TextMode::kWide;
  std::string missingDriver_;
  // The SQLSTATE of the last failure.
  std::string lastState_;
  bool inTransaction_ = false;
  // A read-only span of the SQLite family: the session set to query only.
  bool queryOnlySession_ = false;
  // The shared bound of the row writes' lock waits, and the session's lock
  // bound as set last on PostgreSQL (0 when not known).
  LockBudget lockBudget_{options_.waitSeconds};
  int64_t lockBoundMillis_ = 0;
  // The last row write's lock bound was cut by the budget.
  bool writeBoundCut_ = false;
  std::vector<Parameter> parameters_;

  // The query between prepareQuery and closeQuery, in a transaction of its
  // own (kOwnTransaction) or SQLite's query_only setting (kSessionSetting).
  // A query that failed to run does not commit its transaction.
  ServerQuery query_;
  // PostgreSQL: the query runs as a cursor of the tool's own, fetched in
  // batches, so that only the rows fetched are read.
  CursorBatches batches_;
  // Returns the status of fetching the cursor's next batch into `stmt_`.
  int32_t fetchBatch();
  // Returns the status of beginning the scope a query runs in: on
  // PostgreSQL and Oracle the session's transaction for an installation's
  // query, a transaction of its own for a read-only one (read-only) and on
  // PostgreSQL for one of the tool's own; SQLite's query_only setting.
  int32_t beginQueryScope();
  // Returns the status of preparing and describing `statement` on a
  // statement of its own: its faults, or -1456 when it has no select items.
  int32_t prepareBareStatement(std::string_view statement);
  // Returns `status` as the installation's query reports it: -1456 for a
  // statement that is no query, or a write a read-only query was refused.
  int32_t queryRefusal(int32_t status) const;
};

}  // namespace ravlon
