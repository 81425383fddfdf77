/*
 * Keeps the state of a query around a driver that does the actual work, and turns calls made out
 * of order into status codes. DynamicQuery goes from prepare to open to fetch, with the
 * placeholder and item counts filled in by the driver on the way; FixedCursor prepares and opens
 * in one call. Both close a query of their own that is still open before starting another, and
 * both report a text that had to be shortened.
 */
#include "db/cursors.h"

#include "db/oracle_status.h"

namespace ravlon {

DynamicQuery::DynamicQuery(DbDriver& driver, int32_t maxItems, std::size_t fieldChars,
                           QueryKind kind)
    : driver_(driver), maxItems_(maxItems), kind_(kind), fieldChars_(fieldChars) {}

int32_t DynamicQuery::prepare(std::string_view statement) {
  if (open_) driver_.closeQuery();
  prepared_ = false;
  open_ = false;
  placeholders_ = 0;
  itemCount_ = 0;
  const int32_t r = driver_.prepareQuery(statement, kind_, placeholders_);
  prepared_ = r == ora::kSuccess;
  return r;
}

int32_t DynamicQuery::open(const std::vector<BindValue>& binds) {
  if (!prepared_) return ora::kInvalidCursor;
  // The statement stays prepared after this refusal, so the caller can open again with the right
  // number of values.
  if (static_cast<int32_t>(binds.size()) != placeholders_) return ora::kNotAllBound;
  if (open_) driver_.closeQuery();
  itemCount_ = 0;
  const int32_t r = driver_.openQuery(binds, itemCount_);
  // A query that failed to open is closed at once, so that it holds nothing.
  if (r != ora::kSuccess) driver_.closeQuery();
  open_ = r == ora::kSuccess;
  // The statement runs once; a second open needs a new prepare.
  prepared_ = false;
  return r;
}

int32_t DynamicQuery::describe(int32_t& itemCount) const {
  itemCount = 0;
  if (!open_) return ora::kInvalidCursor;
  // The count is set even when it is too high: 31 items with room for 30 give 31 and the error.
  itemCount = itemCount_;
  return itemCount_ > maxItems_ ? ora::kTooManyValues : ora::kSuccess;
}

int32_t DynamicQuery::fetch(std::vector<std::string>& fields) {
  if (!open_) return ora::kInvalidCursor;
  if (itemCount_ > maxItems_) return ora::kTooManyValues;
  // Emptied before the read, so that no text of the previous row survives in a NULL item's field.
  fields.assign(static_cast<std::size_t>(itemCount_), std::string());
  unconvertibleItem_ = 0;
  const int32_t r = driver_.fetchRow(row_);
  // On this status the row's length serves as the item number: three entries mean item 3, none
  // means the item is not known.
  if (r == ora::kBadCharacter) unconvertibleItem_ = static_cast<int32_t>(row_.size());
  if (r != ora::kSuccess) return r;
  bool null = false;
  bool cut = false;
  for (std::size_t i = 0; i < fields.size() && i < row_.size(); ++i) {
    if (!row_[i]) {
      null = true;
      continue;
    }
    // With fields of 100 characters, a text of 101 keeps its first 100 and marks the whole row as
    // cut.
    cut = cut || row_[i]->size() > fieldChars_;
    fields[i].assign(*row_[i], 0, fieldChars_);
  }
  // A cut value must never pass for a whole one; a NULL item alone is no
  // failure for the callers, so the cut wins.
  if (cut) return ora::kValueCut;
  return null ? ora::kNullFetched : ora::kSuccess;
}

int32_t DynamicQuery::close() {
  if (!open_) return ora::kInvalidCursor;
  // Cleared before the driver is asked, so a close that fails still counts as closed and a second
  // one returns the invalid cursor status.
  open_ = false;
  row_.clear();
  return driver_.closeQuery();
}

FixedCursor::FixedCursor(DbDriver& driver, std::size_t textChars)
    : driver_(driver), textChars_(textChars) {}

int32_t FixedCursor::open(std::string_view statement) {
  if (open_) driver_.closeQuery();
  open_ = false;
  int32_t placeholders = 0;
  int32_t r = driver_.prepareQuery(statement, QueryKind::kFixed, placeholders);
  int32_t items = 0;
  if (r == ora::kSuccess) r = driver_.openQuery({}, items);
  if (r != ora::kSuccess) {
    // Also runs when only the prepare failed, so a failed open leaves no query behind in the
    // driver.
    driver_.closeQuery();
    return r;
  }
  open_ = true;
  return r;
}

int32_t FixedCursor::fetch(std::string& text, bool& isNull) {
  if (!open_) return ora::kInvalidCursor;
  const int32_t r = driver_.fetchRow(row_);
  if (r != ora::kSuccess) return r;
  // A row without any item is treated like a NULL first item.
  isNull = row_.empty() || !row_[0];
  text.clear();
  if (isNull) return ora::kSuccess;
  text.assign(*row_[0], 0, textChars_);
  return row_[0]->size() > textChars_ ? ora::kValueCut : ora::kSuccess;
}

int32_t FixedCursor::close() {
  if (!open_) return ora::kInvalidCursor;
  open_ = false;
  row_.clear();
  return driver_.closeQuery();
}

}  // namespace ravlon
