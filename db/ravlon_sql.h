// The terminal row writes and the two entry queries, on one driver session.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/cursors.h"
#include "db/database.h"
#include "db/driver/db_driver.h"

namespace ravlon {

// The longest site number text the site cursor delivers.
inline constexpr std::size_t kSiteChars = 99;

class RavlonSql {
 public:
  // The value query runs as a query of `valueQueryKind`: kQuery for a load,
  // kReadOnly to see its values without changing anything.
  explicit RavlonSql(DbDriver& driver, QueryKind valueQueryKind = QueryKind::kQuery);

  // Returns the status of marking the terminal's load as active.
  int32_t markLoadStart(std::string_view terminalName, std::string_view timestamp,
                        std::string_view userName, std::string_view loadName, int16_t loadType);
  // Returns the update's status when it failed, else the commit's; commits
  // in either case.
  int32_t writeLoadStatus(std::string_view terminalName, std::string_view timestamp, int32_t status,
                          int16_t progress);
  // Returns the status of marking the terminal's load as no longer active.
  int32_t markLoadEnd(std::string_view terminalName, std::string_view timestamp);

  // Returns the first non-zero status of preparing, binding the terminal name
  // to every placeholder, opening and describing `statement`.
  int32_t openValueQuery(std::string_view statement, std::string_view terminalName);
  // Returns the fetch status and fills `row` (field count and all fields).
  int32_t fetchValueRow(ValueRow& row);
  // Returns the status of closing the value query's cursor, or of
  // committing what the query did.
  int32_t closeValueQuery();

  // Returns the status of opening the cursor over the site numbers.
  int32_t openSiteQuery();
  // Returns 0 with the next site number (trailing blanks removed), 1403
  // after the last one. Rows without a site number are skipped.
  int32_t fetchSite(std::string& site);
  // Returns the status of closing the site cursor.
  int32_t closeSiteQuery();

 private:
  DbDriver& driver_;
  DynamicQuery valueQuery_;
  int32_t valueItems_ = 0;
  FixedCursor siteCursor_;
};

}  // namespace ravlon
