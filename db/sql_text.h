// Scanning statement texts: placeholders and the session's schema statement.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ravlon {

// The lexical rules a statement text follows.
enum class SqlDialect {
  kSqlite,    // '...' and "...", `...`, [...] quoting; -- and /* */ comments
  kPostgres,  // also E'...' escapes, $tag$...$tag$ text, nested comments, :: casts
};

// How a translated placeholder is written.
enum class ParameterStyle {
  kNumbered,  // the dialect's numbered parameter: "?1" (SQLite), "$1" (PostgreSQL)
  kOdbc,      // ODBC's "?", bound by position
};

// Returns the number of placeholders found in `statement` and writes to
// `translated` the text with each `:name` outside literals, quoted names and
// comments replaced by a parameter of `style`, numbered by occurrence from 1.
int32_t translatePlaceholders(std::string_view statement, SqlDialect dialect,
                              std::string& translated,
                              ParameterStyle style = ParameterStyle::kNumbered);

// The schema a session statement names.
struct SchemaName {
  std::string name;     // the name as written, without its quotes
  bool quoted = false;  // written in double quotes, so its case counts
};

// Returns true when `statement` is "ALTER SESSION SET CURRENT_SCHEMA=name"
// (keywords in any case, blanks around "=" allowed, a final ";" ignored) and
// fills `schema`.
bool parseSchemaStatement(std::string_view statement, SchemaName& schema);

}  // namespace ravlon
