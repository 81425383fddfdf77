// Logins whose password holds an umlaut, against PostgreSQL databases of
// both encodings: the role is made in a UTF-8 session, so its password's
// bytes are those of the database's encoding (a database of that encoding
// stands for a cluster of it: the bytes are fixed where the role is made);
// the settings file may hold
// the password in Latin-1 (as on Windows) or in UTF-8.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "db/client_database.h"
#include "db/oracle_status.h"
#include "testing/db_test_support.h"

namespace ravlon {
namespace {

using testing::Driver;

std::string formatHex(unsigned char byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return {kDigits[byte >> 4], kDigits[byte & 0xF]};
}

struct Route {
  const char* name;
  DbSystem system;
  const char* odbcDriver;  // null: the native driver
};

class LoginEncodingTest : public ::testing::TestWithParam<Route> {};

TEST_P(LoginEncodingTest, PasswordWithUmlautsLogsInInEitherStoredForm) {
  if (!testing::havePostgres()) {
    if (testing::postgresRequired()) FAIL() << "no PostgreSQL server";
    GTEST_SKIP() << "no PostgreSQL server for the tests (run under pg_virtualenv)";
  }
  const Route& route = GetParam();
  // "Grüß-Ä" in each form, and one wrong in one letter.
  const std::string latin1 = "Gr\xFC\xDF-\xC4";
  const std::string utf8 = "Gr\xC3\xBC\xC3\x9F-\xC3\x84";
  const std::string wrong = "Gr\xFC\xDF-\xD6";
  for (const char* encoding : {"UTF8", "LATIN1"}) {
    SCOPED_TRACE(encoding);
    const std::string unique =
        std::string(encoding) + "_" + std::to_string(::getpid()) + "_" + route.name;
    std::string dbname = "ravlon_enc_" + unique;
    std::string role = "ravlon_encu_" + unique;
    for (std::string* name : {&dbname, &role})
      for (char& c : *name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_TRUE(testing::adminExecIn("postgres", "CREATE DATABASE " + dbname + " ENCODING '" +
                                                     encoding +
                                                     "' TEMPLATE template0 LC_COLLATE 'C' "
                                                     "LC_CTYPE 'C'"));
    // The password as a UTF-8 session types it, turned into the database's
    // encoding as the server does with every text it receives.
    std::string hex;
    for (unsigned char c : utf8) hex += formatHex(c);
    ASSERT_TRUE(testing::adminExecIn(
        dbname, "DO $$BEGIN EXECUTE format('CREATE ROLE %I LOGIN PASSWORD %L', '" + role +
                    "', convert_from('\\x" + hex + "'::bytea, 'UTF8')); END$$"));
    const std::string service = route.odbcDriver == nullptr
                                    ? testing::postgresService(dbname)
                                    : testing::addPostgresDataSource(dbname, route.odbcDriver);
    for (const std::string* stored : {&latin1, &utf8}) {
      SCOPED_TRACE(*stored == latin1 ? "stored in Latin-1" : "stored in UTF-8");
      DbOptions options;
      options.waitSeconds = 10;
      std::unique_ptr<DbDriver> driver = makeDbDriver(route.system, options);
      ASSERT_NE(driver, nullptr);
      EXPECT_EQ(driver->connect(role, *stored, service), ora::kSuccess);
    }
    std::unique_ptr<DbDriver> driver = makeDbDriver(route.system, DbOptions{});
    EXPECT_EQ(driver->connect(role, wrong, service), ora::kLogonDenied);
    driver.reset();
    testing::adminExecIn("postgres", "DROP DATABASE IF EXISTS " + dbname + " WITH (FORCE)");
    testing::adminExecIn("postgres", "DROP ROLE IF EXISTS " + role);
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, LoginEncodingTest,
                         ::testing::Values(Route{"native", DbSystem::kPostgres, nullptr},
                                           Route{"odbcansi", DbSystem::kOdbc, "PostgreSQL ANSI"},
                                           Route{"odbcunicode", DbSystem::kOdbc,
                                                 "PostgreSQL Unicode"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ravlon
