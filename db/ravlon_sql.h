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

  // Returns true, with its code in `status`, when the last status write was
  // refused for a lock (-54) within a bound that the row writes' shared
  // budget had cut: the row still lacks that status.
  bool owedStatus(int32_t& status) const;
  // Returns the status of writing the owed status once more with
  // `timestamp`, as writeLoadStatus does; 0 when none is owed.
  int32_t writeOwedStatus(std::string_view timestamp);

  // Returns the first non-zero status of preparing, binding the terminal name
  // to every placeholder, opening and describing `statement`.
  int32_t openValueQuery(std::string_view statement, std::string_view terminalName);
  // Returns the fetch status and fills `row` (field count and all fields).
  int32_t fetchValueRow(ValueRow& row);
  // Returns the status of closing the value query's cursor, or of keeping
  // what the query did in the session's transaction.
  int32_t closeValueQuery();

  // Returns the status of opening the cursor over the site numbers.
  int32_t openSiteQuery();
  // Returns 0 with the next site number (trailing blanks removed), 1403
  // after the last one. Rows without a site number are skipped.
  int32_t fetchSite(std::string& site);
  // Returns the status of closing the site cursor.
  int32_t closeSiteQuery();

 private:
  // The last status write: its terminal, code and progress, and whether
  // the row still lacks it (owedStatus).
  struct StatusWrite {
    std::string terminalName;
    int32_t status = 0;
    int16_t progress = 0;
    bool owed = false;
  };

  DbDriver& driver_;
  StatusWrite lastStatus_;
  DynamicQuery valueQuery_;
  int32_t valueItems_ = 0;
  FixedCursor siteCursor_;
};

}  // namespace ravlon
