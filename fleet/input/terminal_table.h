// The fleet's reads of the installation's database: its session opened with
// the installation's own settings, the names in the terminal table and one
// terminal's row. Every read runs to its end, so no read transaction stays
// open between queries (on SQLite one would make every load's commit fail).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/driver/db_driver.h"
#include "fleet/input/row_read.h"

namespace ravlon::fleet {

// Returns 0 with `driver` holding a session in the schema KVSYSTEM, opened
// with LOGIN, PASS, DB_SYSTEM and NET8 of the settings file at
// `settingsPath` deciphered with `settingsKey`; otherwise the failing status
// (-12538 for an unknown DB_SYSTEM, as ravlon-load gives). `dbSystem`, when
// given, receives the DB_SYSTEM setting.
int32_t openInstallationDatabase(const std::string& settingsPath, std::string_view settingsKey,
                                 std::unique_ptr<DbDriver>& driver,
                                 std::string* dbSystem = nullptr);

// Returns the status of reading every row of `statement` into `rows`. The
// query is closed and the session's transaction ended before it returns, so
// that no read of the fleet holds a lock that a load's commit would wait for.
int32_t readAllRows(DbDriver& driver, std::string_view statement,
                    const std::vector<BindValue>& binds, std::vector<QueryRow>& rows);

// The most names one query of readRows asks for: well within every
// driver's bound on placeholders.
inline constexpr std::size_t kRowBatch = 500;

class TerminalTable {
 public:
  explicit TerminalTable(DbDriver& driver) : driver_(driver) {}

  // Returns the status of reading every terminal name into `names`, sorted.
  int32_t listNames(std::vector<std::string>& names);

  // Returns the row of the terminal `name`; its `queryStatus` says whether
  // the read worked.
  RowRead readRow(std::string_view name);

  // Returns the status of reading the rows of `names` (kRowBatch names a
  // query), `rows[i]` receiving the row of `names[i]`. A name that its batch
  // does not return exactly once, as written, is read on its own (readRow):
  // the database's own comparison of names then decides. On a failing read,
  // `rows` holds that status in each row.
  int32_t readRows(const std::vector<std::string_view>& names, std::vector<RowRead>& rows);

 private:
  DbDriver& driver_;
};

}  // namespace ravlon::fleet
