/*
 * Checks the joined text against a table of rows, then the upper bound on the field count
 * separately, since that case needs a row filled to its end.
 */
#include "db/join_quoted_fields.h"

#include <gtest/gtest.h>

#include <vector>

namespace ravlon {
namespace {

// The count is independent of the fields filled in, so a case can claim fewer than it holds, or a
// negative number.
ValueRow rowOf(const std::vector<std::string>& fields, int32_t count) {
  ValueRow row;
  for (std::size_t i = 0; i < fields.size(); ++i) row.fields[i] = fields[i];
  row.fieldCount = count;
  return row;
}

// In "cut before the trim", a blank and 100 letters make 101 characters; the cut keeps the blank
// and 99 letters, and the trim leaves 99.
TEST(JoinQuotedFieldsTest, Cases) {
  const std::string hundred(100, 'h');
  const struct {
    const char* name;
    std::vector<std::string> fields;
    int32_t count;
    std::string joined;
  } cases[] = {
      {"none", {"a"}, 0, ""},
      {"one", {"a"}, 1, "\"a\""},
      {"empty middle", {"a", "", "c"}, 3, "\"a\",\"\",\"c\""},
      {"trimmed at both ends", {" \ta b\t "}, 1, "\"a b\""},
      {"quotes and commas kept", {"x\",y"}, 1, "\"x\",y\""},
      {"only counted fields", {"a", "b"}, 1, "\"a\""},
      {"full field whole", {hundred}, 1, "\"" + hundred + "\""},
      {"longer field cut to 100", {hundred + "x"}, 1, "\"" + hundred + "\""},
      {"cut before the trim", {" " + hundred}, 1, "\"" + std::string(99, 'h') + "\""},
      {"negative count", {"a"}, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(joinQuotedFields(rowOf(c.fields, c.count)), c.joined);
  }
}

TEST(JoinQuotedFieldsTest, ThirtyFieldsAndNoMore) {
  ValueRow row;
  row.fields.fill("v");
  // One more than the row may give: the count is clamped to 30.
  row.fieldCount = 31;
  std::string expected;
  for (int i = 0; i < 30; ++i) expected += i == 0 ? "\"v\"" : ",\"v\"";
  EXPECT_EQ(joinQuotedFields(row), expected);
}

}  // namespace
}  // namespace ravlon
