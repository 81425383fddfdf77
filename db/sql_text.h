// Scanning statement texts as the database reads them: literals, quoted
// names, comments and brackets; the tool's placeholders and the parameters
// of the database's own syntax; the session's schema statement. Each driver
// scans with the dialect of the database it is connected to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ravlon {

// The lexical rules a statement text follows.
enum class SqlDialect {
  kStandard,  // '...' and "..." quoting, doubled quotes; -- and /* */ comments
  kSqlite,    // also `...` and [...] quoting
  kPostgres,  // standard, with E'...' escapes, $tag$...$tag$ text, nested comments,
              // :: casts, [...] subscripts and slices
  kOracle,    // standard, with q'X...X' and nq'X...X' texts (X any delimiter;
              // [...], {...}, <...> and (...) in pairs)
};

// The placeholder that the entry builder writes in place of the terminal
// marker. It holds line feeds, which no line of a definition file can, so no
// statement text read from a file ever spells it.
inline constexpr std::string_view kBuilderPlaceholder = "\n\x01parm01\n";

// What a stretch of statement text is.
enum class SqlSpan {
  kCode,        // one character of the statement itself
  kLiteral,     // a text literal, quotes included
  kQuotedName,  // a quoted name, quotes (or SQLite's brackets) included
  kComment,     // a comment, its delimiters included
};

// Returns the kind of the stretch of `statement` that begins at `pos` and
// sets `end` just past it (code comes one character at a time). A literal,
// name or comment that is never closed runs to the end of the text.
SqlSpan nextSqlSpan(std::string_view statement, std::size_t pos, SqlDialect dialect,
                    std::size_t& end);

// Returns true for the characters that continue a name: letters, digits,
// "_", "$" and "#".
bool isSqlNameChar(char c);

// A statement with the tool's placeholders in the dialect's own form.
struct TranslatedSql {
  std::string text;
  // The tool's placeholders: each `:name` (a colon and a letter) outside
  // literals, quoted names, comments and square brackets, and each
  // kBuilderPlaceholder. They are numbered by occurrence from 1 ("?1" on
  // SQLite, "$1" on PostgreSQL).
  int32_t placeholders = 0;
  // Parameters of the database's own syntax that the tool does not bind
  // (SQLite "?", "?NNN", ":NNN", "@name", "$name"; PostgreSQL "$n"; Oracle
  // and standard SQL "?" and ":NNN").
  int32_t foreignParameters = 0;
};

// How a translated placeholder is written.
enum class ParameterStyle {
  kNumbered,  // the dialect's numbered parameter: "?1" (SQLite), "$1" (PostgreSQL)
  kOdbc,      // ODBC's "?", bound by position
};

// Returns `statement` translated for `dialect`, its placeholders in `style`.
TranslatedSql translatePlaceholders(std::string_view statement, SqlDialect dialect,
                                    ParameterStyle style = ParameterStyle::kNumbered);

// Returns 0 and sets `body` to the one statement of `statement`: the text
// before the ";" that ends it, or the whole text when no ";" does. The ";"
// may be followed by blanks and comments only. -900 when the text holds no
// statement (nothing but blanks, comments and ";") or a second one: anything
// but blanks and comments behind the ending ";", a further ";" included.
// Every driver takes a statement text through this rule, so that all routes
// refuse and run the same texts.
int32_t singleStatement(std::string_view statement, SqlDialect dialect, std::string_view& body);

// Returns `statement` with each comment replaced by one blank (a line
// comment's line end stays), for a driver that scans statement texts itself
// and knows no comments.
std::string withoutComments(std::string_view statement, SqlDialect dialect);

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
