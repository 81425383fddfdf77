// The embedded driver: one SQLite database file is the session's schema.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/driver/db_driver.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ravlon {

// The service name is the path of an existing database file. The session
// works on an in-memory main database with that file attached under the
// schema's name, so "SCHEMA.TABLE" and "TABLE" both reach its tables. SQLite
// has no users: the login is not checked, access is the file's permissions.
// Each row write commits at once, in a transaction of its own; a lock held
// by another process is waited for up to DbOptions::waitSeconds (-54).
class SqliteDriver : public DbDriver {
 public:
  explicit SqliteDriver(DbOptions options = {});
  ~SqliteDriver() override;
  SqliteDriver(const SqliteDriver&) = delete;
  SqliteDriver& operator=(const SqliteDriver&) = delete;

  int32_t connect(std::string_view user, std::string_view password,
                  std::string_view service) override;
  SqlDialect dialect() const override;
  int32_t executeText(std::string_view statement) override;
  int32_t executeFixed(std::string_view statement, const std::vector<BindValue>& binds) override;
  int32_t commit() override;
  int32_t beginReadOnlyTransaction() override;
  void rollbackReadOnlyTransaction() override;
  int32_t prepareQuery(std::string_view statement, QueryKind kind,
                       int32_t& placeholderCount) override;
  int32_t openQuery(const std::vector<BindValue>& binds, int32_t& itemCount) override;
  int32_t fetchRow(QueryRow& row) override;
  int32_t closeQuery() override;

 private:
  // Returns the status of a statement run to its end, its rows read and
  // dropped.
  int32_t run(std::string_view statement, const std::vector<BindValue>& binds);
  // Returns the status of binding `binds` by position to `stmt`.
  int32_t bind(sqlite3_stmt* stmt, const std::vector<BindValue>& binds);
  // Returns the status of preparing `statement` (placeholders translated).
  int32_t prepare(std::string_view statement, sqlite3_stmt*& stmt, int32_t& placeholders);
  // Returns the status of attaching the database file as `schema`.
  int32_t attachSchema(const std::string& schema);
  // Returns the status of the last failure of the connection.
  int32_t failure(int resultCode);
  // Notes that a failure may have rolled back the whole transaction.
  void syncTransaction();
  // The busy handler: returns 1 to try the lock again, 0 to give up (the
  // wait is over, or a signal arrived during it).
  static int onBusy(void* client, int count);
  int waitForLock(int count);

  DbOptions options_;
  sqlite3* db_ = nullptr;
  std::string path_;
  std::string schema_;
  bool inTransaction_ = false;
  std::chrono::steady_clock::time_point busyDeadline_;
  bool busySignalled_ = false;
  // The query between prepareQuery and closeQuery; stepped once per row.
  sqlite3_stmt* query_ = nullptr;
  int32_t queryPlaceholders_ = 0;
  bool queryOpen_ = false;
  // The result of the step that openQuery took, not yet fetched.
  int pendingStep_ = 0;
};

// Returns the read-write URI of the database file at `path`.
std::string sqliteFileUri(std::string_view path);

}  // namespace ravlon
