#include "fleet/preview_database.h"

namespace ravlon::fleet {

int32_t PreviewDatabase::connectDatabase(RunState&) {
  return ora::kSuccess;
}

int32_t PreviewDatabase::beginPreview() {
  if (system_ == DbSystem::kSqlite) {
    // SQLite has no read-only transaction: the whole session is made unable
    // to write. Its reads leave the file as it is.
    return driver_.executeText("PRAGMA query_only = ON");
  }
  // PostgreSQL, and the standard form for other systems: a write, a
  // sequence's next value or a row lock fails within it.
  const int32_t r = driver_.executeText("START TRANSACTION READ ONLY");
  inTransaction_ = r == ora::kSuccess;
  return r;
}

void PreviewDatabase::endPreview() {
  if (!inTransaction_) return;
  inTransaction_ = false;
  driver_.executeText("ROLLBACK");
}

}  // namespace ravlon::fleet
