/*
 * Checks the name lookup and the byte test with values at and just past the edges of what each
 * accepts.
 */
#include "load/db_system.h"

#include <gtest/gtest.h>

#include <string>

namespace ravlon {
namespace {

TEST(DbSystemTest, NamesAreComparedWithoutCaseAndWhole) {
  struct Case {
    std::string value;
    DbSystem system;
  };
  // The length 5 keeps the zero byte in the last value, so it differs from ODBC and stays unknown.
  const Case cases[] = {
      {"SQLITE", DbSystem::kSqlite},     {"sqlite", DbSystem::kSqlite},
      {"Postgres", DbSystem::kPostgres}, {"POSTGRESQL", DbSystem::kPostgres},
      {"odbc", DbSystem::kOdbc},         {"ORACLE", DbSystem::kOracle},
      {"ORA", DbSystem::kUnknown},       {"ORACLE ", DbSystem::kUnknown},
      {"", DbSystem::kUnknown},          {std::string("ODBC\0", 5), DbSystem::kUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(dbSystemOf(c.value), c.system) << c.value;
}

TEST(DbSystemTest, OnlyPlainPrintableAsciiIsText) {
  EXPECT_TRUE(isDbSystemText(""));
  // Blank (0x20) and tilde (0x7E) are the lowest and highest bytes accepted.
  EXPECT_TRUE(isDbSystemText(" ~POSTGRES"));
  for (const char* value : {"ODBC\x1F", "\x7F", "S\xE4L", "\x80", "\x9B[2J", "\xFF"}) {
    EXPECT_FALSE(isDbSystemText(value)) << value;
  }
}

}  // namespace
}  // namespace ravlon
