#include "db/cursors.h"

#include "db/oracle_status.h"

namespace ravlon {

namespace {
// ORA-01001: invalid cursor.
constexpr int32_t kInvalidCursor = -1001;
}  // namespace

DynamicQuery::DynamicQuery(DbClient& client, int32_t maxItems, std::size_t fieldChars)
    : client_(client), maxItems_(maxItems), fieldChars_(fieldChars) {}

int32_t DynamicQuery::prepare(std::string_view statement) {
  statement_.assign(statement);
  prepared_ = false;
  open_ = false;
  rows_ = {};
  placeholders_ = 0;
  const int32_t r = client_.prepareQuery(statement_, placeholders_);
  prepared_ = r == ora::kSuccess;
  return r;
}

int32_t DynamicQuery::open(const std::vector<BindValue>& binds) {
  if (!prepared_) return kInvalidCursor;
  if (static_cast<int32_t>(binds.size()) != placeholders_) return ora::kNotAllBound;
  rows_ = {};
  next_ = 0;
  const int32_t r = client_.runQuery(statement_, binds, rows_);
  open_ = r == ora::kSuccess;
  return r;
}

int32_t DynamicQuery::describe(int32_t& itemCount) const {
  itemCount = 0;
  if (!open_) return kInvalidCursor;
  itemCount = rows_.itemCount;
  return rows_.itemCount > maxItems_ ? ora::kTooManyValues : ora::kSuccess;
}

int32_t DynamicQuery::fetch(std::vector<std::string>& fields) {
  if (!open_) return kInvalidCursor;
  if (rows_.itemCount > maxItems_) return ora::kTooManyValues;
  fields.assign(static_cast<std::size_t>(rows_.itemCount), std::string());
  if (next_ >= rows_.rows.size()) return ora::kNoData;
  const auto& row = rows_.rows[next_++];
  bool null = false;
  bool cut = false;
  for (std::size_t i = 0; i < fields.size() && i < row.size(); ++i) {
    if (!row[i]) {
      null = true;
      continue;
    }
    cut = cut || row[i]->size() > fieldChars_;
    fields[i].assign(*row[i], 0, fieldChars_);
  }
  // A cut value must never pass for a whole one; a NULL item alone is no
  // failure for the callers, so the cut wins.
  if (cut) return ora::kValueCut;
  return null ? ora::kNullFetched : ora::kSuccess;
}

int32_t DynamicQuery::close() {
  if (!open_) return kInvalidCursor;
  open_ = false;
  rows_ = {};
  return ora::kSuccess;
}

FixedCursor::FixedCursor(DbClient& client, std::size_t textChars)
    : client_(client), textChars_(textChars) {}

int32_t FixedCursor::open(std::string_view statement) {
  rows_ = {};
  next_ = 0;
  const int32_t r = client_.runQuery(statement, {}, rows_);
  open_ = r == ora::kSuccess;
  return r;
}

int32_t FixedCursor::fetch(std::string& text, bool& isNull) {
  if (!open_) return kInvalidCursor;
  if (next_ >= rows_.rows.size()) return ora::kNoData;
  const auto& row = rows_.rows[next_++];
  isNull = row.empty() || !row[0];
  text.clear();
  if (isNull) return ora::kSuccess;
  text.assign(*row[0], 0, textChars_);
  return row[0]->size() > textChars_ ? ora::kValueCut : ora::kSuccess;
}

int32_t FixedCursor::close() {
  if (!open_) return kInvalidCursor;
  open_ = false;
  rows_ = {};
  return ora::kSuccess;
}

}  // namespace ravlon
