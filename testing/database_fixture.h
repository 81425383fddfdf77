// A test fixture on a database of its own, shared by the tests that need a
// database of one kind.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "testing/db_test_support.h"

namespace ravlon::testing {

// A test on a new database of `kDriver`'s kind: skipped or failed, as
// RAVLON_REQUIRE_TEST_DATABASE decides, when it cannot be made.
template <Driver kDriver>
class DatabaseFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TestDatabase>(kDriver);
    RAVLON_REQUIRE_TEST_DATABASE(*db_);
  }
  std::unique_ptr<TestDatabase> db_;
};

// The ODBC driver on PostgreSQL's ODBC driver.
using OdbcPostgresFixture = DatabaseFixture<Driver::kOdbcPostgres>;

}  // namespace ravlon::testing
