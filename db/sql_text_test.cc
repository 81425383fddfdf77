/*
 * Checks translatePlaceholders and parseSchemaStatement against tables of statements and expected
 * results. Each test loops over its table, and SCOPED_TRACE puts the statement into a failure
 * message, so that a failing row can be told from its neighbours. The translation rows compare the
 * returned count as well as the text, in both dialects and both parameter styles.
 */
#include "db/sql_text.h"

#include <gtest/gtest.h>

namespace ravlon {
namespace {

struct PlaceholderCase {
  const char* statement;
  SqlDialect dialect;
  int32_t count;
  const char* translated;
};

TEST(TranslatePlaceholdersTest, OnlyPlaceholdersOutsideQuotesAndComments) {
  constexpr auto kLite = SqlDialect::kSqlite;
  constexpr auto kPg = SqlDialect::kPostgres;
  const PlaceholderCase cases[] = {
      {"update t set a=:b0,b=:b1 where c=:b2", kLite, 3, "update t set a=?1,b=?2 where c=?3"},
      {"x=:parm01 and y=:parm01", kPg, 2, "x=$1 and y=$2"},
      {"'a:b' \"c:d\" :e", kPg, 1, "'a:b' \"c:d\" $1"},
      {"'it''s :x' :y", kLite, 1, "'it''s :x' ?1"},
      {"`q:x` [r:y] :z", kLite, 1, "`q:x` [r:y] ?1"},
      {"-- :a\n:b /* :c */", kLite, 1, "-- :a\n?1 /* :c */"},
      {"/* /* :a */ :b */ :c", kPg, 1, "/* /* :a */ :b */ $1"},
      {"/* /* :a */ :b */ :c", kLite, 2, "/* /* :a */ ?1 */ ?2"},
      {"x::int = :a", kPg, 1, "x::int = $1"},
      {"$$ :a $$ $tag$ :b $tag$ :c", kPg, 1, "$$ :a $$ $tag$ :b $tag$ $1"},
      {"E'\\' :a' :b", kPg, 1, "E'\\' :a' $1"},
      {"'\\' :a", kPg, 1, "'\\' $1"},
      {"a$b :c", kPg, 1, "a$b $1"},
      {":1 + : x", kLite, 1, "?1 + : x"},
      {"'open :a", kPg, 0, "'open :a"},
  };
  for (const PlaceholderCase& c : cases) {
    SCOPED_TRACE(c.statement);
    std::string translated;
    EXPECT_EQ(translatePlaceholders(c.statement, c.dialect, translated), c.count);
    EXPECT_EQ(translated, c.translated);
  }
}

// The style changes only what is written; the dialect still decides what a placeholder is, so the
// "::" cast and the colon in [a:b] stay.
TEST(TranslatePlaceholdersTest, OdbcStyleWritesBareQuestionMarks) {
  const PlaceholderCase cases[] = {
      {"x=:parm01 and y=':p' and z=:parm01", SqlDialect::kPostgres, 2, "x=? and y=':p' and z=?"},
      {"x::text = :a -- :b", SqlDialect::kPostgres, 1, "x::text = ? -- :b"},
      {"[a:b] = :c", SqlDialect::kSqlite, 1, "[a:b] = ?"},
  };
  for (const PlaceholderCase& c : cases) {
    SCOPED_TRACE(c.statement);
    std::string translated;
    EXPECT_EQ(translatePlaceholders(c.statement, c.dialect, translated, ParameterStyle::kOdbc),
              c.count);
    EXPECT_EQ(translated, c.translated);
  }
}

TEST(ParseSchemaStatementTest, Forms) {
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
    SchemaName schema;
    ASSERT_EQ(parseSchemaStatement(c.statement, schema), c.ok);
    // A refused statement is checked for its result alone; the empty name in such a row is a
    // filler.
    if (!c.ok) continue;
    EXPECT_EQ(schema.name, c.name);
    EXPECT_EQ(schema.quoted, c.quoted);
  }
}

}  // namespace
}  // namespace ravlon
