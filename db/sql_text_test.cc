/*
 * Runs tables of small statement texts through the scanners and compares the results row by row.
 * Several texts stand in a table twice under different dialects with different answers, which pins
 * the rule that sets those dialects apart. spansOf shows the raw cutting, expectTranslations
 * serves the three translation tests, and the other tests loop over tables of their own.
 * SCOPED_TRACE puts the statement into a failure message, because the rows of a table share the
 * same checking lines.
 */
#include "db/sql_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ravlon {
namespace {

// Returns the stretches of `statement` as nextSqlSpan cuts it, each led by
// its kind's letter (C code, L literal, N quoted name, K comment); code
// characters in a row are one stretch.
std::vector<std::string> spansOf(std::string_view statement, SqlDialect dialect) {
  std::vector<std::string> spans;
  std::size_t end = 0;
  for (std::size_t i = 0; i < statement.size(); i = end) {
    const SqlSpan span = nextSqlSpan(statement, i, dialect, end);
    // The letter is picked by the enum's value, so "CLNK" has to follow the declaration order of
    // SqlSpan.
    const char kind = "CLNK"[static_cast<int>(span)];
    // Only code joins the stretch before it; two literals side by side stay two entries. The empty
    // check has to precede back(), which needs an element.
    if (kind != 'C' || spans.empty() || spans.back()[0] != 'C') spans.emplace_back(1, kind);
    spans.back().append(statement.substr(i, end - i));
  }
  return spans;
}

TEST(NextSqlSpanTest, DoubledQuotesStayInsideTheirText) {
  using Spans = std::vector<std::string>;
  constexpr auto kLite = SqlDialect::kSqlite;
  constexpr auto kPg = SqlDialect::kPostgres;
  constexpr auto kStd = SqlDialect::kStandard;
  // The kind letter is part of each expected string: "L''''" is a literal of four quotes, where
  // the middle two stand for one.
  const struct {
    const char* statement;
    SqlDialect dialect;
    Spans spans;
  } cases[] = {
      {"'it''s' x", kStd, {"L'it''s'", "C x"}},
      {"'''' ''", kStd, {"L''''", "C ", "L''"}},
      {"\"a\"\"b\" x", kPg, {"N\"a\"\"b\"", "C x"}},
      {"`a``b` x", kLite, {"N`a``b`", "C x"}},
      // Behind a doubled quote the backslash still escapes.
      {"E'a''\\' b' c", kPg, {"CE", "L'a''\\' b'", "C c"}},
      // A doubled quote at the end closes nothing.
      {"'open''", kStd, {"L'open''"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    EXPECT_EQ(spansOf(c.statement, c.dialect), c.spans);
  }
}

struct PlaceholderCase {
  const char* statement;
  SqlDialect dialect;
  int32_t count;
  const char* translated;
  // Expected foreignParameters, counted apart from `count`: "$PARM01 = :b" has one of each on
  // SQLite.
  int32_t foreign;
};

// Checks each case translated in `style`.
template <std::size_t N>
void expectTranslations(const PlaceholderCase (&cases)[N], ParameterStyle style) {
  for (const PlaceholderCase& c : cases) {
    SCOPED_TRACE(c.statement);
    const TranslatedSql translated = translatePlaceholders(c.statement, c.dialect, style);
    EXPECT_EQ(translated.placeholders, c.count);
    EXPECT_EQ(translated.text, c.translated);
    EXPECT_EQ(translated.foreignParameters, c.foreign);
  }
}

TEST(TranslatePlaceholdersTest, OnlyPlaceholdersOutsideQuotesAndComments) {
  constexpr auto kLite = SqlDialect::kSqlite;
  constexpr auto kPg = SqlDialect::kPostgres;
  // The nested comment row appears for both databases: PostgreSQL ends the comment at the last
  // mark and finds :c, SQLite ends it at the first and finds :b and :c. The row with five foreign
  // parameters counts ?, ?1, :1, @x and $x; the question marks after them are quoted, bracketed or
  // in a comment. In the builder's placeholder the escape \x01 ends by itself, since p is no hex
  // digit.
  const PlaceholderCase cases[] = {
      {"update t set a=:b0,b=:b1 where c=:b2", kLite, 3, "update t set a=?1,b=?2 where c=?3", 0},
      {"x=:parm01 and y=:parm01", kPg, 2, "x=$1 and y=$2", 0},
      {"'a:b' \"c:d\" :e", kPg, 1, "'a:b' \"c:d\" $1", 0},
      {"'it''s :x' :y", kLite, 1, "'it''s :x' ?1", 0},
      {"`q:x` [r:y] :z", kLite, 1, "`q:x` [r:y] ?1", 0},
      {"-- :a\n:b /* :c */", kLite, 1, "-- :a\n?1 /* :c */", 0},
      {"/* /* :a */ :b */ :c", kPg, 1, "/* /* :a */ :b */ $1", 0},
      {"/* /* :a */ :b */ :c", kLite, 2, "/* /* :a */ ?1 */ ?2", 0},
      {"x::int = :a", kPg, 1, "x::int = $1", 0},
      {"x::text", kLite, 0, "x::text", 0},
      {"(array['a','b'])[1:2] || a[i:j] || b[:n]", kPg, 0,
       "(array['a','b'])[1:2] || a[i:j] || b[:n]", 0},
      {"a[x[1]:y] :z", kPg, 1, "a[x[1]:y] $1", 0},
      {"$$ :a $$ $tag$ :b $tag$ :c", kPg, 1, "$$ :a $$ $tag$ :b $tag$ $1", 0},
      {"E'\\' :a' :b", kPg, 1, "E'\\' :a' $1", 0},
      {"'\\' :a", kPg, 1, "'\\' $1", 0},
      {"a$b :c", kPg, 1, "a$b $1", 0},
      {": x", kLite, 0, ": x", 0},
      {"'open :a", kPg, 0, "'open :a", 0},
      // The builder's placeholder, wherever the statement's own text is.
      {"a=\n\x01parm01\n and b[\n\x01parm01\n]", kPg, 2, "a= $1  and b[ $2 ]", 0},
      // Parameters of the database's own syntax are counted, not bound.
      {"? ?1 :1 @x $x a$b '?' [?] -- ?", kLite, 0, "? ?1 :1 @x $x a$b '?' [?] -- ?", 5},
      {"$1 a$1 $q$ $2 $q$ '$3'", kPg, 0, "$1 a$1 $q$ $2 $q$ '$3'", 1},
      {"$PARM01 = :b", kLite, 1, "$PARM01 = ?1", 1},
  };
  expectTranslations(cases, ParameterStyle::kNumbered);
}

TEST(TranslatePlaceholdersTest, OracleAndStandardRules) {
  constexpr auto kOra = SqlDialect::kOracle;
  constexpr auto kStd = SqlDialect::kStandard;
  // The first text appears again under the standard rules, where q is plain code: the literal ends
  // behind "[it", :a is translated, and the next quote opens a literal that swallows :b. In the
  // last row only ? and :1 are foreign, as @x and $x count for SQLite alone.
  const PlaceholderCase cases[] = {
      // Oracle's q'...' texts with every kind of delimiter, and nq'...'.
      {"q'[it's :a]' :b", kOra, 1, "q'[it's :a]' ?", 0},
      {"Q'{:a}' q'<:a>' q'(:a)' :b", kOra, 1, "Q'{:a}' q'<:a>' q'(:a)' ?", 0},
      {"q'#:a'#' :b", kOra, 1, "q'#:a'#' ?", 0},
      {"q'!a]' :b!' :c", kOra, 1, "q'!a]' :b!' ?", 0},
      {"nq'[it's :a]' NQ'|:a|' :b", kOra, 1, "nq'[it's :a]' NQ'|:a|' ?", 0},
      {"q'[open :a", kOra, 0, "q'[open :a", 0},
      // A q that ends a longer name is no prefix: the text is a plain one.
      {"xq'a' :b || aq'[' :c ']'", kOra, 2, "xq'a' ? || aq'[' ? ']'", 0},
      // No dollar quoting, no brackets as names, no backslash escapes.
      {"$$ :a $$ [x:y] '\\' :b", kOra, 3, "$$ ? $$ [x?] '\\' ?", 0},
      {"'it''s :a' \"q:b\" -- :c\n:d /* :e */", kOra, 1, "'it''s :a' \"q:b\" -- :c\n? /* :e */", 0},
      // The standard rules: no q'...' texts, no brackets, no dollar quoting.
      {"q'[it's :a]' :b", kStd, 1, "q'[it's ?]' :b", 0},
      {"[a:b] `c:d` $$ :e $$ /* /* :f */ :g */", kStd, 4, "[a?] `c?` $$ ? $$ /* /* :f */ ? */", 0},
      {"? :1 @x $x", kStd, 0, "? :1 @x $x", 2},
  };
  expectTranslations(cases, ParameterStyle::kOdbc);
}

TEST(TranslatePlaceholdersTest, OdbcStyleWritesBareQuestionMarks) {
  // In the last row the translated text holds two question marks that look alike, one written for
  // :c and one from the statement; only the foreign count of 1 tells that one of them gets no
  // value.
  const PlaceholderCase cases[] = {
      {"x=:parm01 and y=':p' and z=:parm01", SqlDialect::kPostgres, 2, "x=? and y=':p' and z=?", 0},
      {"x::text = :a -- :b", SqlDialect::kPostgres, 1, "x::text = ? -- :b", 0},
      {"a=\n\x01parm01\n", SqlDialect::kSqlite, 1, "a= ? ", 0},
      {"[a:b] = :c and d = ?", SqlDialect::kSqlite, 1, "[a:b] = ? and d = ?", 1},
  };
  expectTranslations(cases, ParameterStyle::kOdbc);
}

TEST(SingleStatementTest, OneEndingSemicolonFollowedOnlyByBlanksAndComments) {
  constexpr auto kLite = SqlDialect::kSqlite;
  constexpr auto kPg = SqlDialect::kPostgres;
  constexpr auto kOra = SqlDialect::kOracle;
  constexpr auto kStd = SqlDialect::kStandard;
  // A null pointer marks refusal and is compared as a pointer below, so no body text can be
  // mistaken for it.
  constexpr const char* kRefused = nullptr;
  // "select $$;x$$" is refused on SQLite because dollar signs quote nothing there: its ";" ends
  // the statement and x follows. The placeholder behind "select 1;" is refused for its \x01, since
  // a line feed alone would pass as a blank.
  const struct {
    const char* statement;
    SqlDialect dialect;
    const char* body;  // kRefused: -900
  } cases[] = {
      {"select 1", kPg, "select 1"},
      {" select 1 -- end", kLite, " select 1 -- end"},
      {"select 1;", kLite, "select 1"},
      {"select 1 ; -- end", kLite, "select 1 "},
      {"select 1;\n -- done\n /* end */ \t\r\n", kPg, "select 1"},
      {"select 1 /* c */;/* c */", kStd, "select 1 /* c */"},
      // A ";" quoted, named or in a comment ends nothing.
      {"select ';x', \"y;\" -- ;z\n/* ; w */", kLite, "select ';x', \"y;\" -- ;z\n/* ; w */"},
      {"select [a;b], `c;d`;", kLite, "select [a;b], `c;d`"},
      {"select 'it''s;' ;", kStd, "select 'it''s;' "},
      {"select $$;x$$, $q$ ; $q$, E'\\';' /* /* ; */ ; */;", kPg,
       "select $$;x$$, $q$ ; $q$, E'\\';' /* /* ; */ ; */"},
      {"select q'[a';b]' from dual;", kOra, "select q'[a';b]' from dual"},
      // The builder's placeholder is part of the statement.
      {"select 1 where a =\n\x01parm01\n;", kPg, "select 1 where a =\n\x01parm01\n"},
      {"select 1;\n\x01parm01\n", kPg, kRefused},
      // No statement at all.
      {"", kLite, kRefused},
      {" \t\n", kPg, kRefused},
      {" -- only\n /* comments */", kLite, kRefused},
      {";", kPg, kRefused},
      {" /* c */ ; -- c", kStd, kRefused},
      // Anything behind the ending ";": a statement, a literal, a further ";".
      {"select 1; delete from t", kPg, kRefused},
      {"select 1;delete", kLite, kRefused},
      {"select 1; -- c\n delete", kLite, kRefused},
      {"select 1; /* c */ 'x'", kPg, kRefused},
      {"select 1; \"t\"", kPg, kRefused},
      {"select 1;;", kLite, kRefused},
      {"select 1; /* c */ ; -- c", kPg, kRefused},
      {"; select 1", kPg, kRefused},
      {"select $$;x$$; drop table t", kPg, kRefused},
      // Where the dialect knows no such text, its ";" ends the statement.
      {"select $$;x$$", kLite, kRefused},
      {"select q'[a';b]' from dual", kPg, kRefused},
      {"select [a;b]", kPg, kRefused},
      // A literal or comment that is never closed runs to the end.
      {"select ';", kPg, "select ';"},
      {"select 1; /* open", kLite, "select 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    // A starting value that no row expects, so a refusal that wrote to `body` would show.
    std::string_view body = "untouched";
    const int32_t r = singleStatement(c.statement, c.dialect, body);
    if (c.body == kRefused) {
      EXPECT_EQ(r, -900);
      EXPECT_EQ(body, "untouched");
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(body, c.body);
    }
  }
}

TEST(WithoutCommentsTest, CommentsBecomeOneBlankAndNothingElseChanges) {
  constexpr auto kLite = SqlDialect::kSqlite;
  constexpr auto kPg = SqlDialect::kPostgres;
  // Blanks are compared exactly. In "t -- ;x ?" one blank was there and one replaces the comment,
  // which gives two before the kept line feed. The nested comment ends behind b on SQLite, so the
  // text from there on stays.
  const struct {
    const char* statement;
    SqlDialect dialect;
    const char* stripped;
  } cases[] = {
      {"select 1", kLite, "select 1"},
      {"select a /* ; ? */ from t -- ;x ?\nwhere b = ?1 --", kLite,
       "select a   from t  \nwhere b = ?1  "},
      {"select '--;', \"/*\", [--], `/*` /**/", kLite, "select '--;', \"/*\", [--], `/*`  "},
      {"select 1/* a /* b */ c */", kPg, "select 1 "},
      {"select 1/* a /* b */ c */", kLite, "select 1  c */"},
      {"select 1 /* open ;", kLite, "select 1  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    EXPECT_EQ(withoutComments(c.statement, c.dialect), c.stripped);
  }
}

TEST(ParseSchemaStatementTest, Forms) {
  // Names come back in the case they were written, as kv_1 shows; only the keywords ignore case.
  // The "a b" row fails on the leftover b, the SESSIONS row on the letter behind SESSION.
  const struct {
    const char* statement;
    bool ok;
    const char* name;
    bool quoted;
  } cases[] = {
      {"ALTER SESSION SET CURRENT_SCHEMA=KVSYSTEM", true, "KVSYSTEM", false},
      {" alter session set current_schema = kv_1 ; ", true, "kv_1", false},
      {"ALTER SESSION SET CURRENT_SCHEMA=\"Kv\"", true, "Kv", true},
      {"ALTER SESSION SET CURRENT_SCHEMA=", false, "", false},
      {"ALTER SESSION SET CURRENT_SCHEMA=a b", false, "", false},
      {"ALTER SESSIONS SET CURRENT_SCHEMA=a", false, "", false},
      {"select 1", false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    // A fresh value for each row keeps a name from an earlier row from hiding a missing one.
    SchemaName schema;
    // A mismatch leaves the test at once, unlike the EXPECT checks, because the name below means
    // nothing when the result is wrong.
    ASSERT_EQ(parseSchemaStatement(c.statement, schema), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(schema.name, c.name);
    EXPECT_EQ(schema.quoted, c.quoted);
  }
}

}  // namespace
}  // namespace ravlon
