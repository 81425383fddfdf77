#include "db/driver/sqlite_driver.h"

#include <poll.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "base/files.h"
#include "base/interrupt.h"
#include "base/latin1.h"
#include "db/driver/driver_status.h"
#include "db/oracle_status.h"
#include "db/sql_text.h"

namespace ravlon {

namespace {

// The schema the file is, and the name it is attached under from the connect
// on.
constexpr const char* kFileSchema = "KVSYSTEM";

// Returns `name` as an SQLite quoted identifier.
std::string quoteIdentifier(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    quoted.push_back(c);
    if (c == '"') quoted.push_back('"');
  }
  quoted.push_back('"');
  return quoted;
}

// The authorizer of a read-only query's prepare: it refuses what changes the
// session or its files although SQLite counts it as reading (PRAGMA, ATTACH,
// DETACH, BEGIN, COMMIT, SAVEPOINT) and notes the refusal.
int refuseSessionChanges(void* refused, int action, const char*, const char*, const char*,
                         const char*) {
  switch (action) {
    case SQLITE_PRAGMA:
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
      *static_cast<bool*>(refused) = true;
      return SQLITE_DENY;
    default:
      return SQLITE_OK;
  }
}

// Finalizes a statement when it goes out of scope.
struct StatementGuard {
  sqlite3_stmt* stmt = nullptr;
  ~StatementGuard() { sqlite3_finalize(stmt); }
};

}  // namespace

std::string sqliteFileUri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // An absolute path gets an empty authority, so "//x" stays a path.
  std::string uri = !path.empty() && path[0] == '/' ? "file://" : "file:";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 0xF]);
    }
  }
  uri.append("?mode=rw");
  return uri;
}

int SqliteDriver::onBusy(void* client, int count) {
  return static_cast<SqliteDriver*>(client)->waitForLock(count);
}

int SqliteDriver::waitForLock(int count) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  if (count == 0) {
    busyDeadline_ = now + std::chrono::seconds(options_.waitSeconds);
    // A signal that came before this wait does not cut it short: the
    // interrupted run still writes its end mark.
    busySignalled_ = !signalEndsWaits();
  }
  if (!busySignalled_ && interruptSignal() != 0) return 0;
  // On the way to the end of an interrupted run the end's bound holds.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(boundedByEndPath(busyDeadline_) - now)
          .count();
  if (left <= 0) return 0;
  // Short naps first, as the lock is usually held briefly; the wake-up
  // descriptor ends the nap at once when a signal arrives.
  static constexpr int kNaps[] = {1, 2, 5, 10, 20, 50, 100};
  const int nap = kNaps[std::min<std::size_t>(static_cast<std::size_t>(count), 6)];
  pollfd wake{busySignalled_ ? -1 : interruptWakeFd(), POLLIN, 0};
  ::poll(&wake, 1, static_cast<int>(std::min<long long>(left, nap)));
  return busySignalled_ || interruptSignal() == 0 ? 1 : 0;
}

SqliteDriver::SqliteDriver(DbOptions options) : options_(options) {}

SqliteDriver::~SqliteDriver() {
  closeQuery();
  // Work not committed is rolled back, as at the end of an Oracle session.
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

namespace {

// Returns true when the folder of `file` lies on a file system mounted
// read-only.
bool folderIsReadOnly(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
  return onReadOnlyFileSystem(folder);
}

}  // namespace

int32_t SqliteDriver::failure(int resultCode) {
  if ((resultCode & 0xFF) == SQLITE_CANTOPEN && db_ != nullptr && !schema_.empty()) {
    // The session's file is open, so what cannot be opened is a file it
    // needs beside it (the journal): on a read-only file system the same
    // fault as a write the file itself refuses, otherwise an I/O failure
    // (no descriptor left), never a name that does not resolve. SQLite
    // tries the open once more for reading, so its errno is not the first.
    return folderIsReadOnly(path_) ? ora::kReadOnly : ora::kIoError;
  }
  const int32_t status = sqliteStatus(resultCode, db_ != nullptr ? sqlite3_errmsg(db_) : "");
  return status == ora::kSuccess ? ora::kInternalError : status;
}

void SqliteDriver::syncTransaction() {
  if (inTransaction_ && db_ != nullptr && sqlite3_get_autocommit(db_) != 0) inTransaction_ = false;
}

SqlDialect SqliteDriver::dialect() const {
  return SqlDialect::kSqlite;
}

int32_t SqliteDriver::connect(std::string_view, std::string_view, std::string_view service) {
  closeQuery();
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  inTransaction_ = false;
  schema_.clear();
  path_.assign(service);
  // The file is never created: a missing one is a name that does not resolve.
  FileFacts facts;
  if (path_.empty() || path_.find('\0') != std::string::npos ||
      fileFacts(path_, Links::kFollow, facts) != FileStatus::kOk ||
      facts.kind != FileKind::kRegular) {
    return ora::kServiceUnknown;
  }
  const int rc = sqlite3_open_v2(
      ":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return sqliteStatus(rc, "");
  }
  sqlite3_extended_result_codes(db_, 1);
  // The driver's own busy handler: bounded, and ended by a signal.
  sqlite3_busy_handler(db_, onBusy, this);
  // The file is the schema KVSYSTEM (db/schema/sqlite.sql): attached under
  // that name at once, statements reach it before a schema statement names
  // it, and the run's own schema statement then finds it in place.
  return attachSchema(kFileSchema);
}

int32_t SqliteDriver::attachSchema(const std::string& schema) {
  if (inTransaction_) return ora::kInvalidSql;
  // The file is attached under that name already: opening it again would
  // change nothing.
  if (schema == schema_) return ora::kSuccess;
  if (!schema_.empty()) {
    const int32_t r = run("DETACH DATABASE " + quoteIdentifier(schema_), {});
    if (r != ora::kSuccess) return r;
    schema_.clear();
  }
  sqlite3_stmt* raw = nullptr;
  const std::string attach = "ATTACH DATABASE ?1 AS " + quoteIdentifier(schema);
  int rc = sqlite3_prepare_v2(db_, attach.c_str(), -1, &raw, nullptr);
  StatementGuard guard{raw};
  if (rc != SQLITE_OK) return failure(rc);
  const std::string uri = sqliteFileUri(path_);
  sqlite3_bind_text(raw, 1, uri.c_str(), static_cast<int>(uri.size()), SQLITE_TRANSIENT);
  rc = sqlite3_step(raw);
  if (rc != SQLITE_DONE) return failure(rc);
  schema_ = schema;
  // Reading the schema proves the file is a database.
  return run("SELECT count(*) FROM " + quoteIdentifier(schema_) + ".sqlite_master", {});
}

int32_t SqliteDriver::executeText(std::string_view statement) {
  if (db_ == nullptr) return ora::kConnectionLost;
  closeQuery();
  SchemaName schema;
  if (parseSchemaStatement(statement, schema)) return attachSchema(schema.name);
  return run(statement, {});
}

int32_t SqliteDriver::executeFixed(std::string_view statement,
                                   const std::vector<BindValue>& binds) {
  if (db_ == nullptr) return ora::kConnectionLost;
  closeQuery();
  // Each row write is a transaction of its own, so that no load holds the
  // file's write lock across its terminal dialogue. BEGIN IMMEDIATE takes the
  // write lock first, so that the busy wait applies (a read transaction that
  // tries to become a write transaction does not wait, nor does a bare
  // autocommit write in write-ahead-log mode).
  int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return failure(rc);
  int32_t r = run(statement, binds);
  if (r == ora::kSuccess) {
    const bool changed = sqlite3_changes(db_) != 0;
    rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return changed ? ora::kSuccess : ora::kNoData;
    r = failure(rc);
  }
  // A failed write or commit leaves nothing behind and no lock held.
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return r;
}

int32_t SqliteDriver::commit() {
  if (db_ == nullptr) return ora::kConnectionLost;
  closeQuery();
  if (!inTransaction_) return ora::kSuccess;
  const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    const int32_t status = failure(rc);
    syncTransaction();
    return status;
  }
  inTransaction_ = false;
  return ora::kSuccess;
}

int32_t SqliteDriver::beginReadOnlyTransaction() {
  if (db_ == nullptr) return ora::kConnectionLost;
  closeQuery();
  if (inTransaction_) return ora::kInvalidSql;
  // SQLite has no read-only transaction: the session itself is made unable
  // to write until the span ends. Reads leave the file as it is.
  return run("PRAGMA query_only = 1", {});
}

void SqliteDriver::rollbackReadOnlyTransaction() {
  if (db_ == nullptr) return;
  closeQuery();
  run("PRAGMA query_only = 0", {});
}

int32_t SqliteDriver::prepare(std::string_view statement, sqlite3_stmt*& stmt,
                              int32_t& placeholders) {
  placeholders = 0;
  // Only the one statement reaches SQLite, without its ending ";".
  std::string_view body;
  int32_t r = singleStatement(statement, SqlDialect::kSqlite, body);
  if (r != ora::kSuccess) return r;
  const TranslatedSql translated = translatePlaceholders(body, SqlDialect::kSqlite);
  placeholders = translated.placeholders;
  // A parameter the tool does not bind would run as NULL.
  if (translated.foreignParameters > 0) return ora::kNotAllBound;
  // The tool's texts are Latin-1; SQLite holds text as UTF-8, so a literal
  // written in the definition file matches the stored text.
  const std::string text = latin1ToUtf8(translated.text);
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, text.data(), static_cast<int>(text.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return failure(rc);
  if (stmt == nullptr) return ora::kInvalidSql;  // only blanks or comments
  // Where SQLite ends the statement before the text's end, it read the text
  // otherwise than the scan did: a second statement is never run silently.
  for (; tail != nullptr && *tail != '\0'; ++tail) {
    if (!std::isspace(static_cast<unsigned char>(*tail))) return ora::kInvalidSql;
  }
  // SQLite's own count also sees a parameter form the scan does not know.
  if (sqlite3_bind_parameter_count(stmt) != placeholders) return ora::kNotAllBound;
  return ora::kSuccess;
}

int32_t SqliteDriver::prepareQuery(std::string_view statement, QueryKind kind,
                                   int32_t& placeholderCount) {
  placeholderCount = 0;
  if (db_ == nullptr) return ora::kConnectionLost;
  closeQuery();
  // SQLite has no sequences or row locks a query could take: the
  // installation's statement always runs under the read-only rules.
  const bool readOnly = kind != QueryKind::kFixed;
  bool refused = false;
  if (readOnly) sqlite3_set_authorizer(db_, refuseSessionChanges, &refused);
  sqlite3_stmt* stmt = nullptr;
  int32_t r = prepare(statement, stmt, queryPlaceholders_);
  if (readOnly) {
    sqlite3_set_authorizer(db_, nullptr, nullptr);
    // What SQLite itself does not count as reading (a write, VACUUM INTO).
    if (refused || (r == ora::kSuccess && sqlite3_stmt_readonly(stmt) == 0))
      r = ora::kWriteInReadOnly;
  }
  if (r != ora::kSuccess) {
    sqlite3_finalize(stmt);
    return r;
  }
  query_ = stmt;
  placeholderCount = queryPlaceholders_;
  return ora::kSuccess;
}

int32_t SqliteDriver::openQuery(const std::vector<BindValue>& binds, int32_t& itemCount) {
  itemCount = 0;
  if (db_ == nullptr) return ora::kConnectionLost;
  if (query_ == nullptr || queryOpen_) return ora::kInvalidCursor;
  if (static_cast<std::size_t>(queryPlaceholders_) != binds.size()) return ora::kNotAllBound;
  int32_t r = bind(query_, binds);
  if (r != ora::kSuccess) return r;
  itemCount = sqlite3_column_count(query_);
  queryOpen_ = true;
  // The first step runs the statement, so that a failure to run it is the
  // open's; its row waits for the first fetch.
  pendingStep_ = sqlite3_step(query_);
  if (pendingStep_ == SQLITE_ROW || pendingStep_ == SQLITE_DONE) return ora::kSuccess;
  r = failure(pendingStep_);
  syncTransaction();
  return r;
}

int32_t SqliteDriver::fetchRow(QueryRow& row) {
  if (db_ == nullptr || !queryOpen_) {
    row.clear();
    return db_ == nullptr ? ora::kConnectionLost : ora::kInvalidCursor;
  }
  int rc = pendingStep_;
  pendingStep_ = 0;
  if (rc == 0) rc = sqlite3_step(query_);
  if (rc == SQLITE_DONE) {
    // Stays at its end: a further fetch steps no more.
    pendingStep_ = SQLITE_DONE;
    row.clear();
    return ora::kNoData;
  }
  if (rc != SQLITE_ROW) {
    row.clear();
    const int32_t r = failure(rc);
    syncTransaction();
    return r;
  }
  // The fields of the row before are filled anew, their texts' room reused.
  const int columns = sqlite3_column_count(query_);
  row.resize(static_cast<std::size_t>(columns));
  for (int c = 0; c < columns; ++c) {
    std::optional<std::string>& field = row[static_cast<std::size_t>(c)];
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query_, c));
    // No text is a NULL, or a conversion that ran out of memory: only then
    // is the value's type asked.
    if (text == nullptr && sqlite3_column_type(query_, c) == SQLITE_NULL) {
      field.reset();
      continue;
    }
    const int bytes = sqlite3_column_bytes(query_, c);
    const std::string_view stored(text != nullptr ? text : "", static_cast<std::size_t>(bytes));
    // Stored UTF-8 becomes Latin-1; bytes that are no UTF-8 (a database that
    // already holds Latin-1) are taken as they are; a character without a
    // Latin-1 form is never replaced or dropped.
    if (!field) field.emplace();
    if (utf8ToLatin1(stored, *field) == Utf8ToLatin1::kNotLatin1) {
      row.resize(static_cast<std::size_t>(c) + 1);
      row.back().reset();
      return ora::kBadCharacter;
    }
  }
  return ora::kSuccess;
}

int32_t SqliteDriver::closeQuery() {
  if (query_ == nullptr) return ora::kInvalidCursor;
  const bool wasOpen = queryOpen_;
  // Finalizing ends the statement's read transaction at once.
  sqlite3_finalize(query_);
  query_ = nullptr;
  queryOpen_ = false;
  pendingStep_ = 0;
  queryPlaceholders_ = 0;
  return wasOpen ? ora::kSuccess : ora::kInvalidCursor;
}

int32_t SqliteDriver::bind(sqlite3_stmt* stmt, const std::vector<BindValue>& binds) {
  for (std::size_t i = 0; i < binds.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    const BindValue& value = binds[i];
    int rc;
    if (value.kind == BindValue::Kind::kText) {
      const std::string text = latin1ToUtf8(value.text);
      rc = sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_int(stmt, index, value.number);
    }
    if (rc != SQLITE_OK) return failure(rc);
  }
  return ora::kSuccess;
}

int32_t SqliteDriver::run(std::string_view statement, const std::vector<BindValue>& binds) {
  StatementGuard guard;
  int32_t placeholders = 0;
  int32_t r = prepare(statement, guard.stmt, placeholders);
  if (r != ora::kSuccess) return r;
  if (static_cast<std::size_t>(placeholders) != binds.size()) return ora::kNotAllBound;
  r = bind(guard.stmt, binds);
  if (r != ora::kSuccess) return r;
  for (;;) {
    const int rc = sqlite3_step(guard.stmt);
    if (rc == SQLITE_DONE) return ora::kSuccess;
    if (rc != SQLITE_ROW) return failure(rc);
  }
}

}  // namespace ravlon
