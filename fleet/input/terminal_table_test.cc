/*
 * Runs the fleet's database reads against a real database, once for each of two drivers. The
 * fixture fills the terminal table with four rows and opens one session, and each parameterized
 * test builds a TerminalTable on that session and compares what comes back with those rows. Reads
 * of many names are checked against reads of single names or against a list built beside the
 * inserts. The last test needs no database, so it stands outside the fixture.
 */
#include "fleet/input/terminal_table.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/db_test_support.h"
#include "testing/test_support.h"

namespace ravlon::fleet {
namespace {

using ravlon::testing::Driver;
using ravlon::testing::TestDatabase;

class TerminalTableTest : public ::testing::TestWithParam<Driver> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TestDatabase>(GetParam());
    // The skip returns from SetUp and keeps the test body from running, so no test meets the
    // session_ that is still null here.
    if (!db_->unavailable().empty()) GTEST_SKIP() << db_->unavailable();
    // Each row stands for one state: t2 has a date and no status, t1 a failed status, O'Neil is
    // active and has a quote in its name, and fresh has NULL in every column but the name.
    ASSERT_EQ(db_->setup("insert into KVSYSTEM.KVS1140TRM (TrmNam, TrmDtd, TrmDst, TrmDac) "
                         "values ('t2', '20261218102121', null, 0);"
                         "insert into KVSYSTEM.KVS1140TRM (TrmNam, TrmDst, TrmDac) "
                         "values ('t1', 10061, 0);"
                         "insert into KVSYSTEM.KVS1140TRM (TrmNam, TrmDst, TrmDac) "
                         "values ('O''Neil', null, 1);"
                         "insert into KVSYSTEM.KVS1140TRM (TrmNam) values ('fresh')"),
              0);
    session_ = db_->session();
    ASSERT_TRUE(session_);
  }

  // Declared before session_, so it is destroyed after it: the session closes while its database
  // still exists.
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<DbDriver> session_;
};

TEST_P(TerminalTableTest, ListsEveryTerminalInOrder) {
  TerminalTable table(*session_);
  std::vector<std::string> names;
  ASSERT_EQ(table.listNames(names), 0);
  // The order is by byte value: the capital O comes before f. An order that ignored case would put
  // fresh first.
  EXPECT_EQ(names, (std::vector<std::string>{"O'Neil", "fresh", "t1", "t2"}));
}

TEST_P(TerminalTableTest, ReadsStatusAndActivity) {
  TerminalTable table(*session_);
  const RowRead clean = table.readRow("t2");
  EXPECT_EQ(clean.queryStatus, 0);
  EXPECT_TRUE(clean.found);
  EXPECT_FALSE(clean.loadStatus);
  EXPECT_FALSE(clean.active);
  // Fatal, because the next line indexes the columns.
  ASSERT_EQ(clean.columns.size(), 7u);
  EXPECT_EQ(clean.columns[0], "20261218102121");

  const RowRead refused = table.readRow("t1");
  EXPECT_EQ(refused.loadStatus, 10061);
  EXPECT_FALSE(refused.active);
  EXPECT_TRUE(table.readRow("O'Neil").active);
  const RowRead fresh = table.readRow("fresh");
  EXPECT_TRUE(fresh.found);
  EXPECT_FALSE(fresh.active);  // never loaded: TrmDac NULL

  // No row is not a failed read: the status stays 0 and only `found` tells. The row of fresh, all
  // NULL, must still differ from it.
  const RowRead missing = table.readRow("t3");
  EXPECT_EQ(missing.queryStatus, 0);
  EXPECT_FALSE(missing.found);
  EXPECT_NE(missing, fresh);
}

TEST_P(TerminalTableTest, LeavesNoReadOpenForTheLoadsWrites) {
  TerminalTable table(*session_);
  std::vector<std::string> names;
  // Both kinds of read run before the write, so a transaction left open by either would be met
  // below.
  ASSERT_EQ(table.listNames(names), 0);
  ASSERT_FALSE(table.readRow("t2").active);
  // A load's row write and commit, on a session of its own, while the
  // fleet's session stays open: an open read would hold them off.
  auto load = db_->session(1);
  ASSERT_TRUE(load);
  ASSERT_EQ(load->executeFixed("update KVSYSTEM.KVS1140TRM set TrmDac=1 where TrmNam=:t",
                               {BindValue::ofText("t2")}),
            0);
  EXPECT_EQ(load->commit(), 0);
  // The same session read false before the update; a snapshot kept from that read would still show
  // it.
  EXPECT_TRUE(table.readRow("t2").active);
}

TEST_P(TerminalTableTest, ReadsManyRowsEachAsItsOwnRead) {
  // The name holds the single byte FC, which is no valid UTF-8. The escape ends before the h, as h
  // is no hex digit.
  ASSERT_EQ(db_->setup("insert into KVSYSTEM.KVS1140TRM (TrmNam, TrmDst, TrmDac) "
                       "values ('K\xFChl', 4, 1)"),
            0);
  TerminalTable table(*session_);
  const struct {
    const char* what;
    std::vector<std::string_view> names;
  } cases[] = {
      {"one", {"t1"}},
      {"rows without a row between them", {"t2", "nowhere", "t1", "t3", "O'Neil"}},
      {"a name twice", {"t1", "fresh", "t1"}},
      {"a Latin-1 name", {"K\xFChl", "t2"}},
      {"only names without a row", {"t3", "t4"}},
      {"none", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<RowRead> rows;
    ASSERT_EQ(table.readRows(c.names, rows), 0);
    ASSERT_EQ(rows.size(), c.names.size());
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      // The single read is the measure for the batch: position i must hold the row of name i, also
      // for repeated names and names without a row.
      EXPECT_EQ(rows[i], table.readRow(c.names[i])) << c.names[i];
    }
  }
}

TEST_P(TerminalTableTest, ReadsMoreRowsThanOneQueryAsks) {
  // Rows beyond one batch, asked for in an order of their own, with names
  // without a row among them.
  std::string inserts;
  std::vector<std::string> names;
  std::vector<std::optional<int32_t>> statuses;  // none: no row
  // With kRowBatch at 500 this makes 520 rows, and i = 0, 97, 194, 291, 388 and 485 each add a
  // name without a row: 526 names, so a batch of 500 and one of 26.
  for (int32_t i = 0; i < static_cast<int32_t>(kRowBatch) + 20; ++i) {
    std::string name = "b";
    name += std::to_string(i);
    inserts += "insert into KVSYSTEM.KVS1140TRM (TrmNam, TrmDst, TrmDac) values ('";
    inserts += name + "', " + std::to_string(i) + ", 0);";
    names.push_back(name);
    statuses.push_back(i);
    if (i % 97 == 0) {
      names.push_back(name + "none");
      statuses.push_back(std::nullopt);
    }
  }
  // Drops the semicolon after the last insert, so that the text ends with a statement as in the
  // other setups.
  inserts.pop_back();
  ASSERT_EQ(db_->setup(inserts), 0);
  // Both lists are reversed together, so statuses[i] still belongs to names[i] while the order
  // asked for differs from that of the inserts.
  std::reverse(names.begin(), names.end());
  std::reverse(statuses.begin(), statuses.end());
  const std::vector<std::string_view> asked(names.begin(), names.end());
  TerminalTable table(*session_);
  std::vector<RowRead> rows;
  ASSERT_EQ(table.readRows(asked, rows), 0);
  ASSERT_EQ(rows.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(rows[i].found, statuses[i].has_value()) << names[i];
    EXPECT_EQ(rows[i].loadStatus, statuses[i]) << names[i];
  }
}

TEST_P(TerminalTableTest, AFailingReadMarksEveryRow) {
  TerminalTable table(*session_);
  // The session is already open, so it is the query that fails, not the connect.
  ASSERT_EQ(db_->setup("drop table KVSYSTEM.KVS1140TRM"), 0);
  std::vector<RowRead> rows;
  const int32_t status = table.readRows({"t1", "t2"}, rows);
  EXPECT_NE(status, 0);
  ASSERT_EQ(rows.size(), 2u);
  for (const RowRead& row : rows) {
    EXPECT_EQ(row.queryStatus, status);
    EXPECT_FALSE(row.found);
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, TerminalTableTest,
                         ::testing::Values(Driver::kSqlite, Driver::kPostgres),
                         [](const auto& info) { return ravlon::testing::driverName(info.param); });

// The folder is empty, so no DB_SYSTEM can be read; the connect fails before a driver is made and
// `client` stays null.
TEST(InstallationDatabase, UnreadableSettingsGiveTheUnknownSystemStatus) {
  ravlon::testing::TempDir dir;
  std::unique_ptr<DbDriver> client;
  EXPECT_EQ(openInstallationDatabase(dir.file("Morvane.Ini"), "QWERTZU", client), -12538);
  EXPECT_FALSE(client);
}

}  // namespace
}  // namespace ravlon::fleet
