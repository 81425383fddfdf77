// The database as the fleet's preview sees it: the entry queries of a load
// on the fleet's own session, each terminal's inside a transaction that
// cannot write and is rolled back; every write of a load is refused.
#pragma once

#include <cstdint>
#include <string_view>

#include "db/database.h"
#include "db/driver/db_driver.h"
#include "db/ravlon_sql.h"

namespace ravlon::fleet {

class PreviewDatabase : public Database {
 public:
  // `driver` holds the open session of the installation's database.
  explicit PreviewDatabase(DbDriver& driver) : driver_(driver), sql_(driver) {}

  // Returns the status of beginning a terminal's read-only transaction.
  int32_t beginPreview();
  // Rolls the terminal's transaction back: whatever the queries did is undone.
  void endPreview();

  // The session is open already.
  int32_t connectDatabase(RunState& state) override;
  SqlDialect statementDialect() const override { return driver_.dialect(); }
  // A preview commits nothing and writes no row: each of these refuses with
  // -1456, as a write in a read-only transaction is refused.
  int32_t commitWork() override { return 0; }
  int32_t lastCommitStatus() const override { return ora::kWriteInReadOnly; }
  int32_t markLoadStart(std::string_view, std::string_view, std::string_view, std::string_view,
                        int16_t) override {
    return ora::kWriteInReadOnly;
  }
  int32_t writeLoadStatus(std::string_view, std::string_view, int32_t, int16_t) override {
    return ora::kWriteInReadOnly;
  }
  int32_t markLoadEnd(std::string_view, std::string_view) override { return ora::kWriteInReadOnly; }
  bool owedStatus(int32_t& status) const override {
    status = 0;
    return false;
  }
  int32_t writeOwedStatus(std::string_view) override { return ora::kWriteInReadOnly; }

  int32_t openValueQuery(std::string_view statement, std::string_view terminalName) override {
    return sql_.openValueQuery(statement, terminalName);
  }
  int32_t fetchValueRow(ValueRow& row) override { return sql_.fetchValueRow(row); }
  int32_t closeValueQuery() override { return sql_.closeValueQuery(); }
  int32_t openSiteQuery() override { return sql_.openSiteQuery(); }
  int32_t fetchSite(std::string& site) override { return sql_.fetchSite(site); }
  int32_t closeSiteQuery() override { return sql_.closeSiteQuery(); }

 private:
  DbDriver& driver_;
  RavlonSql sql_;
};

}  // namespace ravlon::fleet
