// The life of a query on a server driver (PostgreSQL, ODBC) between
// prepareQuery and closeQuery: how far it has come, what it is, what it
// runs in and how it failed, and the batches its cursor is fetched in. The
// drivers run the statements; this keeps the query's book and gives the
// answers of the interface that follow from the book alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/driver/db_driver.h"

namespace ravlon {

class ServerQuery {
 public:
  enum class State { kNone, kPrepared, kOpen, kEnded };
  // What the query runs in besides the session, ended at its close.
  enum class Scope {
    // The session itself, or the session's transaction.
    kNone,
    // A transaction of the query's own.
    kOwnTransaction,
    // A savepoint inside the session's transaction.
    kSavepoint,
    // A setting of the session that refuses every write.
    kSessionSetting,
  };

  // Begins a query of `kind`, not yet prepared: nothing of the one before
  // is kept.
  void begin(QueryKind kind);
  // Marks the query prepared with `placeholders` placeholders.
  void prepared(int32_t placeholders);
  // Forgets the query, as when the session ends.
  void reset() { *this = ServerQuery(); }

  State state() const { return state_; }
  QueryKind kind() const { return kind_; }
  Scope scope() const { return scope_; }
  bool cursor() const { return cursor_; }
  int32_t placeholders() const { return placeholders_; }
  int32_t items() const { return items_; }
  int32_t failure() const { return failure_; }
  // Returns true between prepareQuery and closeQuery.
  bool active() const { return state_ != State::kNone; }
  // Returns true once it was opened (also after its last row).
  bool opened() const { return state_ == State::kOpen || state_ == State::kEnded; }

  void setState(State state) { state_ = state; }
  void setScope(Scope scope) { scope_ = scope; }
  void setCursor(bool cursor) { cursor_ = cursor; }
  void setPlaceholders(int32_t placeholders) { placeholders_ = placeholders; }
  void setItems(int32_t items) { items_ = items; }
  // Records `status` (a failure, or 0 for none) as the query's failure and
  // returns it.
  int32_t fail(int32_t status) { return failure_ = status; }
  // Returns the scope and sets it to kNone: the caller ends it.
  Scope takeScope();

  // Returns the status of openQuery before anything runs: -1001 when no
  // query is prepared, -1008 when `binds` differ in number from its
  // placeholders, else 0.
  int32_t checkOpen(std::size_t binds) const;
  // Returns the status of fetchRow before anything is read: -1001 when no
  // query was opened, else 0.
  int32_t checkFetch() const;
  // Returns the status of a fetch past the query's end: its failure, else
  // 1403.
  int32_t endStatus() const;
  // Returns `status` as the installation's query reports it: a write that
  // a read-only query was refused (-16000) is -1456.
  int32_t refusal(int32_t status) const;
  // Returns true when what the query did is kept at its close: it may write
  // and it ran without a failure.
  bool keepsWork() const { return kind_ != QueryKind::kReadOnly && failure_ == 0; }
  // Ends the query's state and returns the status of closeQuery when
  // nothing else fails: 0 when it was opened, -1001 when it was only
  // prepared or no query is there.
  int32_t close();

 private:
  State state_ = State::kNone;
  QueryKind kind_ = QueryKind::kFixed;
  Scope scope_ = Scope::kNone;
  bool cursor_ = false;
  int32_t placeholders_ = 0;
  int32_t items_ = 0;
  int32_t failure_ = 0;
};

// The batches a cursor is fetched in: the first of one row, each next one
// twice as large up to kMaxRows, so that a query of which only the first
// rows are used reads little, and a long one takes few round trips.
class CursorBatches {
 public:
  static constexpr int32_t kMaxRows = 256;

  // Starts over, for a new cursor.
  void restart() { rows_ = taken_ = 0; }
  // Returns the number of rows of the next batch, which begins now.
  int32_t next();
  // Counts a row taken from the current batch.
  void took() { ++taken_; }
  // Returns true when the current batch is used up and was full: the next
  // one may hold more rows.
  bool spentFull() const { return taken_ == rows_; }

 private:
  int32_t rows_ = 0;
  int32_t taken_ = 0;
};

}  // namespace ravlon
