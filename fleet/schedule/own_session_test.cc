/*
 * Takes one session through closed, open, lost and open again, while a single terminal table stays
 * built on it. A SQLite test database holds one terminal's row, and a settings file enciphered
 * with the test's key tells the session how to reach it. Renaming the database file away and back
 * makes the outage; the status of each read shows whether the table follows the session.
 */
#include "fleet/schedule/own_session.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include "db/oracle_status.h"
#include "fleet/input/terminal_table.h"
#include "settings/blowfish.h"
#include "testing/db_test_support.h"
#include "testing/test_support.h"

namespace ravlon::fleet {
namespace {

using ravlon::testing::Driver;
using ravlon::testing::TempDir;
using ravlon::testing::TestDatabase;

constexpr const char* kKey = "QWERTZU";

TEST(OwnSession, OpensItselfAgainOnceItsDatabaseIsBack) {
  TestDatabase db(Driver::kSqlite);
  ASSERT_EQ(db.unavailable(), "");
  ASSERT_EQ(db.setup("insert into KVSYSTEM.KVS1140TRM (TrmNam, TrmDst, TrmDac) "
                     "values ('t1', 10061, 0)"),
            0);
  TempDir dir;
  std::string settings;
  for (const auto& [key, value] : {std::pair<const char*, std::string>{"LOGIN", db.login()},
                                   {"PASS", db.password()},
                                   {"DB_SYSTEM", db.dbSystem()},
                                   {"NET8", db.service()}}) {
    // Each setting takes two lines: LOGIN becomes ;DB; and then 1;LOGIN; with the enciphered
    // value. The session below is given the same key.
    settings += ";DB;\r\n1;" + std::string(key) + ";" + encipherText(value, kKey) + "\r\n";
  }
  ravlon::testing::writeFile(dir.file("Morvane.Ini"), settings);

  OwnSession session(dir.file("Morvane.Ini"), Secret(kKey));
  // The table refers to the session object, not to one opening of it, so it needs no rebuilding
  // after open or reopen.
  TerminalTable table(session);
  EXPECT_EQ(table.readRow("t1").queryStatus, ora::kNotConnected);
  std::string dbSystem;
  ASSERT_EQ(session.open(&dbSystem), 0);
  EXPECT_EQ(dbSystem, db.dbSystem());
  EXPECT_EQ(table.readRow("t1").loadStatus, 10061);

  // The database gone: the session is closed and every read says so.
  const std::string aside = db.file() + ".aside";
  ASSERT_EQ(::rename(db.file().c_str(), aside.c_str()), 0);
  EXPECT_EQ(session.reopen(), ora::kServiceUnknown);
  EXPECT_FALSE(session.isOpen());
  EXPECT_EQ(table.readRow("t1").queryStatus, ora::kNotConnected);

  // Back again: the same table reads through the new session.
  ASSERT_EQ(::rename(aside.c_str(), db.file().c_str()), 0);
  EXPECT_EQ(session.reopen(), 0);
  EXPECT_EQ(table.readRow("t1").loadStatus, 10061);
}

}  // namespace
}  // namespace ravlon::fleet
