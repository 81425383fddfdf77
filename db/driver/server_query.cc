/*
 * Tracks a query's progress and derives the interface's status codes from it, without contacting a
 * server. The order is begin, prepared, a move to kOpen by the driver, then close.
 */
#include "db/driver/server_query.h"

#include <algorithm>
#include <utility>

#include "db/oracle_status.h"

namespace ravlon {

void ServerQuery::begin(QueryKind kind) {
  *this = ServerQuery();
  kind_ = kind;
}

void ServerQuery::prepared(int32_t placeholders) {
  placeholders_ = placeholders;
  state_ = State::kPrepared;
}

ServerQuery::Scope ServerQuery::takeScope() {
  return std::exchange(scope_, Scope::kNone);
}

int32_t ServerQuery::checkOpen(std::size_t binds) const {
  // The state is tested first, so an already open query given wrong binds reports kInvalidCursor.
  if (state_ != State::kPrepared) return ora::kInvalidCursor;
  if (static_cast<std::size_t>(placeholders_) != binds) return ora::kNotAllBound;
  return ora::kSuccess;
}

int32_t ServerQuery::checkFetch() const {
  return opened() ? ora::kSuccess : ora::kInvalidCursor;
}

int32_t ServerQuery::endStatus() const {
  return failure_ != ora::kSuccess ? failure_ : ora::kNoData;
}

int32_t ServerQuery::refusal(int32_t status) const {
  return kind_ == QueryKind::kReadOnly && status == ora::kReadOnly ? ora::kWriteInReadOnly : status;
}

int32_t ServerQuery::close() {
  const bool wasOpen = opened();
  // Only the state is cleared; scope and failure stay readable for the cleanup.
  state_ = State::kNone;
  return wasOpen ? ora::kSuccess : ora::kInvalidCursor;
}

int32_t CursorBatches::next() {
  // After 256 rows, min(512, 256) stays at 256.
  rows_ = rows_ == 0 ? 1 : std::min(rows_ * 2, kMaxRows);
  taken_ = 0;
  return rows_;
}

}  // namespace ravlon
