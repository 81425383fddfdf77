// The two kinds of query the run needs, on any driver: the dynamic query with
// a described select list fetched into fixed-width text fields, and the fixed
// cursor fetched into one text with a NULL indicator. Both read their rows
// one at a time from the driver.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/driver/db_driver.h"

namespace ravlon {

// A query known only at run time, from the installation's files: prepare,
// bind, open, describe, fetch, close.
class DynamicQuery {
 public:
  // `maxItems` select items are fetched into fields of `fieldChars` each;
  // the statement runs as a query of `kind` (kQuery or kReadOnly).
  DynamicQuery(DbDriver& driver, int32_t maxItems, std::size_t fieldChars,
               QueryKind kind = QueryKind::kQuery);

  // Returns the status of preparing `statement`; forgets any earlier one.
  int32_t prepare(std::string_view statement);
  // Returns the number of placeholders of the prepared statement.
  int32_t placeholderCount() const { return placeholders_; }
  // Returns the status of running the prepared query with `binds` by
  // position; -1008 when their number differs from the statement's.
  int32_t open(const std::vector<BindValue>& binds);
  // Returns the status of describing the select list (-913 for more items
  // than the fields hold) and sets `itemCount`.
  int32_t describe(int32_t& itemCount) const;
  // Returns the status of fetching the next row into `fields` (resized to the
  // field count): 0; -1405 when an item was NULL (its field empty, the others
  // filled); -1406 when an item was longer than its field (cut to it);
  // 1403 after the last row; -29275 for a text without a Latin-1 form.
  int32_t fetch(std::vector<std::string>& fields);
  // Returns the select item (from 1) of the last fetch's -29275; 0 when the
  // database did not say which.
  int32_t unconvertibleItem() const { return unconvertibleItem_; }
  // Returns the status of closing the cursor: 0, or -1001 when none is open.
  int32_t close();

 private:
  DbDriver& driver_;
  const int32_t maxItems_;
  const QueryKind kind_;
  int32_t unconvertibleItem_ = 0;
  const std::size_t fieldChars_;
  bool prepared_ = false;
  int32_t placeholders_ = 0;
  bool open_ = false;
  int32_t itemCount_ = 0;
  QueryRow row_;
};

// A fixed query read row by row through its first item.
class FixedCursor {
 public:
  // Items are cut to `textChars` characters.
  FixedCursor(DbDriver& driver, std::size_t textChars);

  // Returns the status of opening the cursor of `statement`.
  int32_t open(std::string_view statement);
  // Returns 0 with the next row's first item in `text` and `isNull` set, or
  // 1403 after the last row, -1406 when the item was cut to fit.
  int32_t fetch(std::string& text, bool& isNull);
  // Returns the status of closing the cursor: 0, or -1001 when none is open.
  int32_t close();

 private:
  DbDriver& driver_;
  const std::size_t textChars_;
  bool open_ = false;
  QueryRow row_;
};

}  // namespace ravlon
