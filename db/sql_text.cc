/*
 * Cuts statement texts into code, literals, quoted names and comments by one dialect's rules.
 * Placeholder translation, statement splitting and comment removal all walk a text through
 * nextSqlSpan, taking the `end` it sets as the next start, so the three agree on what is quoted. A
 * walk has to begin where a stretch begins, because a position inside a literal would be read as
 * code. parseSchemaStatement stands apart and matches its one fixed form with its own index.
 */
#include "db/sql_text.h"

#include <cctype>

#include "db/oracle_status.h"

namespace ravlon {

namespace {

bool isIdentStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool isIdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
}

// Returns the position just past the text quoted by `close` that begins at
// `pos` (the opening quote); a doubled closing quote stands for itself.
std::size_t skipQuoted(std::string_view text, std::size_t pos, char close, bool backslashEscapes) {
  std::size_t i = pos + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (backslashEscapes && c == '\\') {
      // Steps over the escaped character too, so \' does not close the text. A backslash at the
      // very end moves `i` past the size, but the size is returned.
      i += 2;
      continue;
    }
    if (c == close) {
      // In '''' the quote at 1 pairs with the one at 2, and the one at 3 closes, giving 4.
      if (i + 1 < text.size() && text[i + 1] == close) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return text.size();
}

// Returns the position just past the comment that begins at `pos` ("/*").
std::size_t skipBlockComment(std::string_view text, std::size_t pos, bool nested) {
  int depth = 1;
  std::size_t i = pos + 2;
  while (i < text.size()) {
    if (text.compare(i, 2, "*/") == 0) {
      i += 2;
      if (--depth == 0) return i;
      continue;
    }
    if (nested && text.compare(i, 2, "/*") == 0) {
      ++depth;
      i += 2;
      continue;
    }
    ++i;
  }
  return text.size();
}

// Returns the length of a dollar-quote tag ("$$" or "$name$") at `pos`, or 0.
std::size_t dollarTagLength(std::string_view text, std::size_t pos) {
  std::size_t i = pos + 1;
  if (i < text.size() && text[i] == '$') return 2;
  if (i >= text.size() || !isIdentStart(text[i])) return 0;
  // isIdentChar would also take "$" and run over the tag's own end. For "$tag$" at 0 the loop
  // stops at 4 and the length is 5.
  while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_'))
    ++i;
  return i < text.size() && text[i] == '$' ? i - pos + 1 : 0;
}

// Returns true when the quote at `pos` opens an Oracle q'...' text: a "q"
// before it, itself the start of a word or after a word-starting "n".
bool opensOracleQuote(std::string_view text, std::size_t pos) {
  auto isAt = [&](std::size_t at, char lower) {
    return std::tolower(static_cast<unsigned char>(text[at])) == lower;
  };
  if (pos < 1 || !isAt(pos - 1, 'q')) return false;
  // Looks backwards because the prefix has already been passed as code when the quote is reached.
  // In xq'a' the x makes q part of a longer name, so the quote opens a plain text.
  if (pos < 2 || !isIdentChar(text[pos - 2])) return true;
  return isAt(pos - 2, 'n') && (pos < 3 || !isIdentChar(text[pos - 3]));
}

// Returns the position just past the Oracle q'...' text whose quote is at
// `pos`: it ends at its closing delimiter followed by a quote.
std::size_t skipOracleQuote(std::string_view text, std::size_t pos) {
  if (pos + 1 >= text.size()) return text.size();
  const char open = text[pos + 1];
  // An opening bracket is closed by its partner, any other delimiter by itself. In q'[a';b]' the
  // inner quote does not follow "]", so the text goes on.
  const char close = open == '['   ? ']'
                     : open == '{' ? '}'
                     : open == '<' ? '>'
                     : open == '(' ? ')'
                                   : open;
  for (std::size_t i = pos + 2; i + 1 < text.size(); ++i) {
    if (text[i] == close && text[i + 1] == '\'') return i + 2;
  }
  return text.size();
}

}  // namespace

bool isSqlNameChar(char c) {
  return isIdentChar(c);
}

SqlSpan nextSqlSpan(std::string_view statement, std::size_t pos, SqlDialect dialect,
                    std::size_t& end) {
  const bool pg = dialect == SqlDialect::kPostgres;
  const bool lite = dialect == SqlDialect::kSqlite;
  const char c = statement[pos];
  const char prev = pos > 0 ? statement[pos - 1] : ' ';
  // `pos` must lie inside the text. Every path leaves `end` past `pos`, which is what makes the
  // callers' loops finish.
  end = pos + 1;
  // Has to come before the plain quote: by that rule q'[it's :a]' would end behind "it" and expose
  // :a as a placeholder.
  if (c == '\'' && dialect == SqlDialect::kOracle && opensOracleQuote(statement, pos)) {
    end = skipOracleQuote(statement, pos);
    return SqlSpan::kLiteral;
  }
  if (c == '\'') {
    const bool escapes =
        pg && (prev == 'E' || prev == 'e') && (pos < 2 || !isIdentChar(statement[pos - 2]));
    end = skipQuoted(statement, pos, '\'', escapes);
    return SqlSpan::kLiteral;
  }
  if (c == '"') {
    end = skipQuoted(statement, pos, '"', false);
    return SqlSpan::kQuotedName;
  }
  if (lite && (c == '`' || c == '[')) {
    end = skipQuoted(statement, pos, c == '[' ? ']' : '`', false);
    return SqlSpan::kQuotedName;
  }
  if (c == '-' && statement.compare(pos, 2, "--") == 0) {
    end = statement.find('\n', pos);
    end = end == std::string_view::npos ? statement.size() : end;
    return SqlSpan::kComment;
  }
  if (c == '/' && statement.compare(pos, 2, "/*") == 0) {
    end = skipBlockComment(statement, pos, pg);
    return SqlSpan::kComment;
  }
  if (pg && c == '$' && !isIdentChar(prev)) {
    const std::size_t tag = dollarTagLength(statement, pos);
    if (tag > 0) {
      // Only the identical tag closes the text, so $q$ may stand inside $tag$ text. The search
      // starts behind the opening tag, which would otherwise find itself.
      const std::size_t close = statement.find(statement.substr(pos, tag), pos + tag);
      end = close == std::string_view::npos ? statement.size() : close + tag;
      return SqlSpan::kLiteral;
    }
  }
  return SqlSpan::kCode;
}

TranslatedSql translatePlaceholders(std::string_view statement, SqlDialect dialect,
                                    ParameterStyle style) {
  const bool pg = dialect == SqlDialect::kPostgres;
  auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  TranslatedSql out;
  out.text.reserve(statement.size() + 16);
  int brackets = 0;  // PostgreSQL subscripts and slices: their colons stay
  std::size_t i = 0;
  auto placeholder = [&](std::size_t end) {
    // Counting by occurrence gives a repeated name a new number: x=:parm01 and y=:parm01 becomes
    // x=$1 and y=$2, so each occurrence needs its own bound value.
    ++out.placeholders;
    if (style == ParameterStyle::kOdbc) {
      out.text.push_back('?');
    } else {
      out.text.push_back(pg ? '$' : '?');
      out.text.append(std::to_string(out.placeholders));
    }
    i = end;
  };
  while (i < statement.size()) {
    // Tested ahead of the spans, which would hand out its line feed as plain code, and ahead of
    // the bracket rule, so it is replaced inside a subscript too.
    if (statement.compare(i, kBuilderPlaceholder.size(), kBuilderPlaceholder) == 0) {
      // Blanks keep it apart from what the file wrote around the marker.
      out.text.push_back(' ');
      placeholder(i + kBuilderPlaceholder.size());
      out.text.push_back(' ');
      continue;
    }
    std::size_t end = i + 1;
    if (nextSqlSpan(statement, i, dialect, end) != SqlSpan::kCode) {
      out.text.append(statement.substr(i, end - i));
      i = end;
      continue;
    }
    const char c = statement[i];
    const char prev = i > 0 ? statement[i - 1] : ' ';
    const char next = i + 1 < statement.size() ? statement[i + 1] : ' ';
    // Both colons go in one step; taken singly, the second colon of x::int would form :int.
    if (c == ':' && next == ':') {
      // A cast: both colons stay, and the name after them is no placeholder.
      out.text.append("::");
      i += 2;
      continue;
    }
    // `brackets` leaves 0 only for PostgreSQL, where a[i:j] is a slice. Under the Oracle and
    // standard rules the :y of [x:y] is translated.
    if (c == ':' && brackets == 0 && std::isalpha(static_cast<unsigned char>(next))) {
      end = i + 2;
      while (end < statement.size() && isIdentChar(statement[end])) ++end;
      placeholder(end);
      continue;
    }
    if (pg) {
      if (c == '[') ++brackets;
      // Nesting is counted so that in a[x[1]:y] the depth is still 1 at the colon. An unmatched
      // "]" is ignored: a depth below 0 would turn off the placeholders after it.
      if (c == ']' && brackets > 0) --brackets;
      if (c == '$' && !isIdentChar(prev) && isDigit(next)) ++out.foreignParameters;
    } else if (c == '?' || (c == ':' && isDigit(next))) {
      ++out.foreignParameters;
    } else if (dialect == SqlDialect::kSqlite &&
               ((c == '@' && isIdentChar(next)) ||
                (c == '$' && !isIdentChar(prev) && isIdentChar(next)))) {
      ++out.foreignParameters;
    }
    out.text.push_back(c);
    ++i;
  }
  return out;
}

int32_t singleStatement(std::string_view statement, SqlDialect dialect, std::string_view& body) {
  // SQL's white space, whatever the locale says of other bytes.
  auto isBlank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  bool present = false;
  std::size_t stop = std::string_view::npos;  // the ";" that ends the statement
  std::size_t end = 0;
  for (std::size_t i = 0; i < statement.size(); i = end) {
    const SqlSpan span = nextSqlSpan(statement, i, dialect, end);
    if (span == SqlSpan::kComment) continue;
    const bool code = span == SqlSpan::kCode;
    if (code && isBlank(statement[i])) continue;
    // Comments and blanks have been skipped by now, so anything arriving here, such as the second
    // ";" of "select 1;;", is refused.
    if (stop != std::string_view::npos) return ora::kInvalidSql;
    if (code && statement[i] == ';') {
      stop = i;
    } else {
      present = true;
    }
  }
  if (!present) return ora::kInvalidSql;
  // Without a ";" `stop` is npos and substr takes everything. `body` is a view into the caller's
  // text and must not outlive it; a refusal leaves it unchanged.
  body = statement.substr(0, stop);
  return ora::kSuccess;
}

std::string withoutComments(std::string_view statement, SqlDialect dialect) {
  std::string out;
  out.reserve(statement.size());
  std::size_t end = 0;
  for (std::size_t i = 0; i < statement.size(); i = end) {
    if (nextSqlSpan(statement, i, dialect, end) == SqlSpan::kComment) {
      out.push_back(' ');
    } else {
      out.append(statement.substr(i, end - i));
    }
  }
  return out;
}

bool parseSchemaStatement(std::string_view statement, SchemaName& schema) {
  std::size_t i = 0;
  auto skipBlanks = [&] {
    while (i < statement.size() && std::isspace(static_cast<unsigned char>(statement[i]))) ++i;
  };
  auto keyword = [&](std::string_view word) {
    skipBlanks();
    if (statement.size() - i < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
      if (std::toupper(static_cast<unsigned char>(statement[i + k])) != word[k]) return false;
    }
    i += word.size();
    // A name character behind the word means a longer word: SESSIONS fails here, while the "="
    // behind CURRENT_SCHEMA passes.
    return i == statement.size() || !isIdentChar(statement[i]);
  };
  if (!keyword("ALTER") || !keyword("SESSION") || !keyword("SET") || !keyword("CURRENT_SCHEMA"))
    return false;
  skipBlanks();
  if (i >= statement.size() || statement[i] != '=') return false;
  ++i;
  skipBlanks();
  SchemaName found;
  if (i < statement.size() && statement[i] == '"') {
    const std::size_t close = statement.find('"', i + 1);
    if (close == std::string_view::npos || close == i + 1) return false;
    found.name.assign(statement.substr(i + 1, close - i - 1));
    found.quoted = true;
    i = close + 1;
  } else {
    const std::size_t start = i;
    if (i >= statement.size() || !isIdentStart(statement[i])) return false;
    while (i < statement.size() && isIdentChar(statement[i])) ++i;
    found.name.assign(statement.substr(start, i - start));
  }
  skipBlanks();
  if (i < statement.size() && statement[i] == ';') ++i;
  skipBlanks();
  // Refuses leftovers such as the b of "=a b". `schema` is assigned below this, so a refused text
  // never changes it.
  if (i != statement.size()) return false;
  schema = std::move(found);
  return true;
}

}  // namespace ravlon
