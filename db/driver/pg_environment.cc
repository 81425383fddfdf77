/*
 * Strips PG-prefixed variables from the process environment, testing each name against a fixed
 * table of exceptions.
 */
#include "db/driver/pg_environment.h"

#include <string>
#include <string_view>
#include <vector>

#include "base/process.h"

namespace ravlon {

namespace {

constexpr std::string_view kKept[] = {
    "PGSSLMODE",
    "PGREQUIRESSL",
    "PGSSLCOMPRESSION",
    "PGSSLCERT",
    "PGSSLKEY",
    "PGSSLROOTCERT",
    "PGSSLCRL",
    "PGSSLCRLDIR",
    "PGSSLSNI",
    "PGSSLMINPROTOCOLVERSION",
    "PGSSLMAXPROTOCOLVERSION",
    "PGCHANNELBINDING",
    "PGSERVICEFILE",
    "PGSYSCONFDIR",
};

// Compares whole names, case included, so a PGSSL variable absent from the table is removed too.
bool kept(std::string_view name) {
  for (std::string_view k : kKept) {
    if (name == k) return true;
  }
  return false;
}

}  // namespace

int removePostgresEnvironment() {
  int removed = 0;
  for (const std::string& name : environmentNames()) {
    // "PGPORT" goes, "PGSSLMODE" stays by the table, and "RAVLON_PG_TEST" fails the prefix test.
    if (name.substr(0, 2) != "PG" || kept(name)) continue;
    removeEnvironmentVariable(name);
    ++removed;
  }
  return removed;
}

}  // namespace ravlon
