// The database driver: the operations the session, the terminal row writes
// and the queries need, each returning an Oracle status code. One driver per
// database system implements it.
//
// Queries stream: prepare, open, fetch row after row, close. A driver reads
// no row before it is fetched (beyond what its wire protocol has already
// delivered) and holds nothing of a query after its close. One query is open
// at a time; any other operation of the session, and a new prepare, closes
// an open query first.
//
// Every wait of a driver is bounded (DbOptions). A signal that arrives while
// a driver waits (interruptSignal() turning non-zero, its wake-up descriptor
// readable) ends that wait: a lock wait with -54, a statement with -1013 once
// the server has confirmed the cancel. A wait that begins after a signal
// came is not cut short: the interrupted run still writes its end mark.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sql_text.h"

namespace ravlon {

// A value bound to a placeholder, by position.
struct BindValue {
  enum class Kind { kText, kInt16, kInt32 };
  Kind kind = Kind::kText;
  std::string text;
  int32_t number = 0;

  static BindValue ofText(std::string_view value) { return {Kind::kText, std::string(value), 0}; }
  static BindValue ofInt16(int16_t value) { return {Kind::kInt16, {}, value}; }
  static BindValue ofInt32(int32_t value) { return {Kind::kInt32, {}, value}; }
};

// One fetched row: each select item as text, a NULL item as an empty optional.
using QueryRow = std::vector<std::optional<std::string>>;

// What a query may do.
enum class QueryKind {
  // A query of the tool's own (the site numbers): run as written.
  kFixed,
  // A statement from the installation's files (the value statement). It
  // must be a query: a statement that is none (a write without a query
  // around it, a schema, session or transaction statement) is refused with
  // -1456 and changes nothing. A query runs as written, sequences, row locks
  // and the functions it calls included, inside the session's transaction
  // (begun by it when none is open), as an Oracle cursor runs: what it did
  // becomes durable with the session's next commit and is undone when the
  // session ends without one, and its row locks are held until then; a
  // query that fails undoes only itself. SQLite, which has neither
  // sequences nor row locks, keeps to statements that only read. A
  // parameter of the database's own syntax besides the tool's placeholders
  // is refused with -1008.
  kQuery,
  // The same statement run so that it changes nothing: as kQuery, and in a
  // read-only scope rolled back at the close, so that a query that would
  // write (a sequence, a row lock, a function that writes) fails with -1456.
  kReadOnly,
};

// Settings of a driver that tests shorten.
struct DbOptions {
  // Longest wait for a lock held by another session, and for the connect.
  int32_t waitSeconds = 30;
  // Longest silence of a server beyond the lock wait: a statement with no
  // answer within waitSeconds + answerSeconds is cancelled and the session
  // given up (-3113). The server itself ends a statement cancelSeconds later.
  int32_t answerSeconds = 30;
  // Longest wait for the server to take a request to cancel a statement.
  int32_t cancelSeconds = 5;
};

class DbDriver {
 public:
  virtual ~DbDriver() = default;

  // Returns 0 once the session is open with the login, or the refusal.
  virtual int32_t connect(std::string_view user, std::string_view password,
                          std::string_view service) = 0;

  // Returns the lexical rules of the statements of the connected database
  // (for ODBC known only once connected).
  virtual SqlDialect dialect() const = 0;

  // Statement texts and bound texts are Latin-1; a driver converts them to
  // the database's encoding.

  // Returns the status of executing `statement`, which has no placeholders.
  // The session statement "ALTER SESSION SET CURRENT_SCHEMA=name" selects the
  // schema in which unqualified and schema-qualified names are found.
  virtual int32_t executeText(std::string_view statement) = 0;

  // Returns the status of executing a changing statement with its values
  // bound by position; 1403 when it matched no row. Begins the transaction.
  virtual int32_t executeFixed(std::string_view statement, const std::vector<BindValue>& binds) = 0;

  // Returns true when the lock bound of the last executeFixed was cut below
  // the whole bound because the run's row writes had spent part of their
  // shared budget (LockBudget): a lock wait it lost (-54) might have been
  // won with the whole bound.
  virtual bool lastWriteBoundCut() const { return false; }

  // Returns the status of committing the session's transaction; 0 when none.
  virtual int32_t commit() = 0;

  // Returns the status of beginning a span in which the session cannot
  // write: a write, a sequence's next value, a row lock or a function that
  // writes fails (in a kReadOnly query with -1456). For a look at what a
  // load would read that must change nothing; no transaction may be open.
  virtual int32_t beginReadOnlyTransaction() = 0;
  // Ends the read-only span with a rollback, undoing whatever ran in it.
  virtual void rollbackReadOnlyTransaction() = 0;

  // Returns the status of preparing `statement` as a query of `kind`, and
  // sets `placeholderCount` to the number of its placeholders (see
  // db/sql_text.h). Nothing runs yet.
  virtual int32_t prepareQuery(std::string_view statement, QueryKind kind,
                               int32_t& placeholderCount) = 0;

  // Returns the status of running the prepared query with `binds` by
  // position (-1008 when their number differs from the placeholders') up to
  // its first row, its end or its failure; sets `itemCount` to the number of
  // its select items. -1001 when nothing is prepared.
  virtual int32_t openQuery(const std::vector<BindValue>& binds, int32_t& itemCount) = 0;

  // Returns 0 with the next row in `row` (`itemCount` items), 1403 after the
  // last row, -1001 when no query is open, or the failure of reading it.
  // Texts arrive in Latin-1. A text holding a character without a Latin-1
  // form gives -29275; when the driver knows which item it is, `row` then
  // ends with that item (empty), so `row.size()` is its number from 1.
  virtual int32_t fetchRow(QueryRow& row) = 0;

  // Returns the status of closing the open query (0; -1001 when none is
  // open), or the failure of keeping what a kQuery query did. Ends what the
  // query held (a read lock, the rows not fetched, a transaction of its
  // own), but not what a kQuery query did inside the session's transaction.
  virtual int32_t closeQuery() = 0;

  // Returns the client library or driver that the last connect looked for
  // and could not find or load; empty when none was missing (or the driver
  // loads nothing).
  virtual std::string missingDriver() const { return {}; }
};

}  // namespace ravlon
