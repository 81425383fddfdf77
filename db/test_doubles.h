// Test doubles of the database interface, shared by the tests of every folder
// and the fuzz targets.
#pragma once

#include "db/database.h"

namespace ravlon::testing {

// A database that answers every operation with success and no rows. Test
// doubles derive from it and override only the operations they observe.
class NullDatabase : public Database {
 public:
  // The statement rules the database reports.
  SqlDialect dialect = SqlDialect::kSqlite;

  int32_t connectDatabase(RunState&) override { return 0; }
  SqlDialect statementDialect() const override { return dialect; }
  int32_t commitWork() override { return 1; }
  int32_t lastCommitStatus() const override { return 0; }
  int32_t markLoadStart(std::string_view, std::string_view, std::string_view, std::string_view,
                        int16_t) override {
    return 0;
  }
  int32_t writeLoadStatus(std::string_view, std::string_view, int32_t, int16_t) override {
    return 0;
  }
  int32_t markLoadEnd(std::string_view, std::string_view) override { return 0; }
  bool owedStatus(int32_t& status) const override {
    status = 0;
    return false;
  }
  int32_t writeOwedStatus(std::string_view) override { return 0; }
  int32_t openValueQuery(std::string_view, std::string_view) override { return 0; }
  int32_t fetchValueRow(ValueRow&) override { return ora::kNoData; }
  int32_t closeValueQuery() override { return 0; }
  int32_t openSiteQuery() override { return 0; }
  int32_t fetchSite(std::string&) override { return ora::kNoData; }
  int32_t closeSiteQuery() override { return 0; }
};

}  // namespace ravlon::testing
