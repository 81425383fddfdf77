// The server driver: a PostgreSQL session through libpq.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/driver/db_driver.h"
#include "db/driver/lock_budget.h"
#include "db/driver/server_query.h"
#include "db/driver/unique_handle.h"

struct pg_conn;
struct pg_result;
struct pg_cancel;

namespace ravlon {

// Frees a result of the client library.
struct PgResultClear {
  void operator()(pg_result* result) const;
};
// Ends a session of the client library and frees its connection.
struct PgConnectionFinish {
  void operator()(pg_conn* conn) const;
};
// A result of the client library, freed once by its owner.
using PgResult = UniqueHandle<pg_result*, PgResultClear>;
// A connection of the client library, finished once by its owner.
using PgConnection = UniqueHandle<pg_conn*, PgConnectionFinish>;

// Where a service name leads: "host[:port]/dbname" (host a name, an address,
// "[v6 address]" or a socket directory), or a name of the service file.
struct PostgresTarget {
  std::string host;
  std::string port;
  std::string dbname;
  std::string service;
};

// Returns true when `service` is a usable service name and fills `target`.
bool parsePostgresService(std::string_view service, PostgresTarget& target);

// The session's user and password are the login's alone: the environment and
// the password file never supply them. Statements that fail inside a
// transaction roll back only themselves, as in an Oracle session.
class PostgresDriver : public DbDriver {
 public:
  explicit PostgresDriver(DbOptions options = {});
  ~PostgresDriver() override;
  PostgresDriver(const PostgresDriver&) = delete;
  PostgresDriver& operator=(const PostgresDriver&) = delete;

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

 private:
  // Returns true while the session is open and its connection not lost.
  bool connected() const;
  // Returns the status of one statement with its binds; keeps its result in
  // `result` when given. Inside a transaction a failure undoes only it.
  int32_t execute(std::string_view statement, const std::vector<BindValue>& binds, PgResult* result,
                  bool prepareOnly = false);
  // Returns the status of a statement without binds, outside of savepoints.
  int32_t executePlain(const char* statement);
  // One bounded wait for the server: the statement's deadline, and whether a
  // signal had come before it began (such a wait is not cut short).
  struct Wait {
    std::chrono::steady_clock::time_point deadline;
    bool signalledBefore = false;
    bool cancelled = false;
  };
  enum class Ready { kReady, kTimedOut, kLost };
  // Returns a wait that ends DbOptions::waitSeconds + answerSeconds from now.
  Wait beginWait() const;
  // Returns kReady once the request is sent (`flushing`) or a result can be
  // read without blocking. A signal arriving during the wait sends the
  // server a cancel request and gives its answer answerSeconds more.
  Ready awaitResult(Wait& wait, bool flushing);
  // Returns the status of the results of the statement sent, collected
  // within `wait`; the last one goes to `out` when given and successful.
  // A server silent past the deadline gives the session up (-3113).
  int32_t collect(Wait& wait, PgResult* out);
  // Returns the status of sending a statement with `send` and collecting
  // its results.
  int32_t exchange(const std::function<int()>& send, PgResult* out);
  // Asks the server to cancel the statement it is running, waiting at most
  // DbOptions::cancelSeconds for the server to take the request.
  void sendCancel();
  // Ends the session that no longer answers; a statement given up at its
  // bound (`cancelFirst`) is cancelled first, so that the server does not
  // run it on with its locks.
  void giveUp(bool cancelFirst = false);
  // Returns true when a wait that ended `ready` leaves a statement running
  // on the server that no cancel was sent for: it timed out, not lost.
  static bool abandons(Ready ready, const Wait& wait);
  // Returns the status of setting the server's own bound of a statement,
  // past the tool's: a statement whose cancel never reached the server ends
  // there all the same.
  int32_t setStatementBound();
  // Returns the status of a finished result (which it does not free).
  int32_t resultStatus(const pg_result* result) const;
  // Returns the status of a failed connect.
  int32_t connectFailure(bool reachedServer) const;
  // Returns 0 once the started connect has completed, else its failure, a
  // time-out past DbOptions::waitSeconds (-12170) or a signal (-1013).
  int32_t pollConnect();
  void disconnect();
  // Returns the status of one login with the bytes of `user` and `password`
  // as they are; connect tries the other encoding after a refused one.
  int32_t connectOnce(std::string_view user, std::string_view password, std::string_view service);
  // Returns the status of the next result of the open query: 0 with a row
  // in `pending_`, 1403 at its end.
  int32_t nextRow();

  // Returns the status of a query's result: a write that the read-only
  // scope of a kReadOnly query refused (SQLSTATE 25006) is -1456 there.
  int32_t queryStatus(const pg_result* result) const;
  // Returns the status of beginning the scope of an installation's query: a
  // savepoint inside the session's transaction (begun for it when none is
  // open), made read-only for a kReadOnly query, which outside a transaction
  // takes a read-only transaction of its own instead.
  int32_t beginQueryScope();
  // Returns the status of ending the query's scope: kept (the savepoint
  // released) when `keep`, else undone with whatever the query did.
  int32_t endQueryScope(bool keep);
  // Returns the status of declaring the query's cursor with `binds`: one
  // statement with its parameters, so a statement that is no query is
  // refused (-1456) and nothing behind it runs.
  int32_t declareCursor(const std::vector<BindValue>& binds);
  // Returns the status of fetching the cursor's next row into `pending_`
  // (1403 at its end).
  int32_t fetchCursorRow();
  // Returns the status of closing the cursor and ending the query's scope;
  // `closed` is the status of the close when nothing fails.
  int32_t closeCursor(int32_t closed);
  // Drops the prepared query.
  void deallocate();

  // The query between prepareQuery and closeQuery: a query of the tool's
  // own read in single-row mode, an installation's query through a cursor
  // (in a scope of kOwnTransaction or kSavepoint).
  ServerQuery query_;
  // The statement of the cursor, its placeholders in the server's form.
  std::string cursorStatement_;
  // The query is prepared on the server (kQueryName).
  bool queryPrepared_ = false;
  // A query of the tool's own runs in a savepoint of the session's
  // transaction, rolled back at its close.
  bool statementSavepoint_ = false;
  // The row read ahead by openQuery, not yet fetched.
  PgResult pending_;

  // Returns the status of setting the session's lock bound to `millis`
  // (sent only when it differs from the bound set last).
  int32_t setLockBound(int64_t millis);

  DbOptions options_;
  PgConnection conn_;
  bool inTransaction_ = false;
  // The shared bound of the row writes' lock waits, and the session's lock
  // bound as set last (0 before the first).
  LockBudget lockBudget_{options_.waitSeconds};
  int64_t lockBoundMillis_ = 0;
  // The last row write's lock bound was cut by the budget.
  bool writeBoundCut_ = false;
};

}  // namespace ravlon
