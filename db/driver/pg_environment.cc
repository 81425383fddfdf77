/*
 * Clears the environment of names that start with "PG" and are not on a fixed list of exceptions,
 * in one pass over the table and a second over the names found.
 */
#include "db/driver/pg_environment.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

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

bool kept(std::string_view name) {
  for (std::string_view k : kKept) {
    if (name == k) return true;
  }
  return false;
}

}  // namespace

int removePostgresEnvironment() {
  // The names are collected first: unsetenv changes the table being read.
  std::vector<std::string> names;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    // An entry without "=" gives npos, and substr then takes the whole text as the name.
    const std::string_view name = text.substr(0, text.find('='));
    // The name is copied, since the view points into the table and has no zero byte at its end for
    // unsetenv.
    if (name.substr(0, 2) == "PG" && !kept(name)) names.emplace_back(name);
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
  return static_cast<int>(names.size());
}

}  // namespace ravlon
