// The database as the run sees it: the session, the three writes to the
// terminal's row, and the two queries that deliver the entry values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/oracle_status.h"
#include "db/sql_text.h"

namespace ravlon {

struct RunState;

// The format name (Timestamper) of the time stamps written to the terminal's row.
inline constexpr const char* kRowTimestampFormat = "yyyymmddhhminss";
// The console text of a row write that failed, with its status.
inline constexpr const char* kRowWriteFailedFormat =
    "Schreiben in Tab Kvs1140Trm fehlgeschlagen, Error: %d\n";

// Select items the value query can hold, and the width of each fetched field.
inline constexpr int kValueRowFields = 30;
inline constexpr std::size_t kValueFieldChars = 100;

// The fetched row of the value query.
struct ValueRow {
  int32_t fieldCount = 0;
  std::array<std::string, kValueRowFields> fields;
  // After a fetch status of -29275: the select item, counted from 1, whose
  // text has a character without a Latin-1 form; 0 when the database did
  // not say which.
  int32_t unconvertibleItem = 0;
};

class Database {
 public:
  virtual ~Database() = default;

  // Returns 0 once the session is open in the upper-cased `state.schema`, or
  // the failing status after printing the console message. Reads the login
  // from the settings file, sets `state.dbSystem`.
  virtual int32_t connectDatabase(RunState& state) = 0;

  // Returns the lexical rules of the connected database's statements.
  virtual SqlDialect statementDialect() const = 0;

  // Returns 1 when the session's work was committed, 0 when the commit failed.
  virtual int32_t commitWork() = 0;
  // Returns the status of the last commitWork: 0, or why it failed.
  virtual int32_t lastCommitStatus() const = 0;

  // Returns the status of marking the terminal's load as active.
  virtual int32_t markLoadStart(std::string_view terminalName, std::string_view timestamp,
                                std::string_view userName, std::string_view loadName,
                                int16_t loadType) = 0;

  // Returns the status of recording `status` and `progress`; always commits.
  virtual int32_t writeLoadStatus(std::string_view terminalName, std::string_view timestamp,
                                  int32_t status, int16_t progress) = 0;

  // Returns the status of marking the terminal's load as no longer active.
  virtual int32_t markLoadEnd(std::string_view terminalName, std::string_view timestamp) = 0;

  // Returns true, with its code in `status`, when the run's last status
  // write was refused for a lock (-54) within a bound that the row writes'
  // shared budget had cut: the row still lacks that status.
  virtual bool owedStatus(int32_t& status) const = 0;
  // Returns the status of writing the owed status once more with
  // `timestamp`, as writeLoadStatus does (committed); 0 when none is owed.
  virtual int32_t writeOwedStatus(std::string_view timestamp) = 0;

  // Returns the status of preparing, binding (the terminal name to every
  // placeholder), opening and describing the value statement.
  virtual int32_t openValueQuery(std::string_view statement, std::string_view terminalName) = 0;
  // Returns the fetch status (0, -1405, 1403 or an error); fills `row`.
  virtual int32_t fetchValueRow(ValueRow& row) = 0;
  // Returns the status of closing the value query's cursor, or of keeping
  // what the query did in the session's transaction.
  virtual int32_t closeValueQuery() = 0;

  // Returns the status of opening the cursor over the site numbers.
  virtual int32_t openSiteQuery() = 0;
  // Returns 0 with the next site number in `site`, 1403 after the last one.
  virtual int32_t fetchSite(std::string& site) = 0;
  // Returns the status of closing the site cursor.
  virtual int32_t closeSiteQuery() = 0;
};

}  // namespace ravlon
