#include "db/driver/pg_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/process.h"

namespace ravlon {
namespace {

// Sets `name` to `value` in the process environment, on either platform.
void setVariable(const char* name, const char* value) {
#ifdef _WIN32
  ::_putenv_s(name, value);
#else
  ::setenv(name, value, 1);
#endif
}

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The variables that could move a session are gone before a driver on the
// PostgreSQL client library is loaded; the TLS and service file ones stay.
TEST(PostgresEnvironmentTest, RemovesWhatCouldMoveTheSessionAndKeepsTheTlsChoices) {
  setVariable("PGHOSTADDR", "127.0.0.2");
  setVariable("PGPORT", "5433");
  setVariable("PGOPTIONS", "-c default_transaction_read_only=on");
  setVariable("PGSSLMODE", "verify-full");
  setVariable("PGSERVICEFILE", "pg_service.conf");
  setVariable("RAVLON_PG_TEST", "kept");
  EXPECT_GE(removePostgresEnvironment(), 3);
  EXPECT_FALSE(isSet("PGHOSTADDR"));
  EXPECT_FALSE(isSet("PGPORT"));
  EXPECT_FALSE(isSet("PGOPTIONS"));
  EXPECT_TRUE(isSet("PGSSLMODE"));
  EXPECT_TRUE(isSet("PGSERVICEFILE"));
  EXPECT_TRUE(isSet("RAVLON_PG_TEST"));
  for (const std::string& name : environmentNames()) {
    EXPECT_NE(name, "PGHOSTADDR");
    EXPECT_NE(name, "PGPORT");
  }
}

}  // namespace
}  // namespace ravlon
