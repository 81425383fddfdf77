/*
 * Feeds texts to splitFieldList and compares the items, the fault's status and its field number
 * with the expected ones. Three groups of cases cover the splitting rules, the limit of a field's
 * length and an allocator that runs dry. Where splitting fails, the list must be null, so no
 * partial result reaches the caller.
 */
#include "settings/field_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace ravlon {
namespace {

std::vector<std::string> itemsOf(const StringList* list) {
  std::vector<std::string> items;
  for (int32_t i = 0; i < itemCount(list); ++i) items.emplace_back(list->items[i]);
  return items;
}

TEST(SplitFieldListTest, FieldsOfEveryKindOfText) {
  struct Case {
    std::string text;
    std::vector<std::string> items;
  };
  // A comma right after an unquoted field promises another one, so "a," ends with an empty field.
  // In "a,," the second comma delivers that field and promises nothing more, which makes two
  // items, not three. A comma right after a closing quote is just swallowed, so the quoted "a"
  // with a comma gives one item; with a blank in between, the comma delivers an empty field of its
  // own.
  const Case cases[] = {
      {"a,b,d", {"a", "b", "d"}},
      {"  a , b", {"a ", "b"}},
      {"\"a,b\",d", {"a,b", "d"}},
      {"\"x \"\"y\"\"\"", {"x \"y\""}},
      {"a,", {"a", ""}},
      {"a,,", {"a", ""}},
      {",a", {"", "a"}},
      {",", {""}},
      {"\"a\",", {"a"}},
      {"\"a\",\"\"", {"a", ""}},
      {"\"\"", {""}},
      {"\"ab\"cd", {"ab", "cd"}},
      {"\"ab\" ,d", {"ab", "", "d"}},
      {"\"abd", {"abd"}},
      {"a\"b", {"a\"b"}},
      {"a\r\nb", {"a"}},
      {"\"a\nb\",c", {"a"}},
      {"\tx", {"\tx"}},
      {"", {}},
      {"   ", {}},
      {"a,  ", {"a", ""}},
      {"Eintr\xE4ge,\xD6l", {"Eintr\xE4ge", "\xD6l"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text: " + c.text);
    SplitFault fault{7, 7};
    StringList* list = splitFieldList(c.text, &fault);
    EXPECT_EQ(fault.status, kSplitDone);
    EXPECT_EQ(fault.field, 0);
    EXPECT_EQ(itemsOf(list), c.items);
    if (c.items.empty()) {
      EXPECT_EQ(list, nullptr);
    }
    clear(list);
  }
}

TEST(SplitFieldListTest, FieldOverItsLimitIsRefusedNeverCut) {
  const std::string full(kFieldChars, 'f');
  struct Case {
    std::string name;
    std::string text;
    int32_t status;
    int32_t field;
  };
  // In the doubled-quote case append(full, 1) copies from position 1 on, 248 letters; the two
  // quotes add one character, which makes 249, and the third quote closes the field.
  const Case cases[] = {
      {"unquoted at the limit", "a," + full + ",b", kSplitDone, 0},
      {"quoted at the limit", "\"" + full + "\"", kSplitDone, 0},
      {"doubled quote counts once", std::string("\"").append(full, 1).append("\"\"\""), kSplitDone,
       0},
      {"unquoted one over", "a,b," + full + "g", kSplitFieldTooLong, 3},
      {"quoted one over", "\"" + full + "g\"", kSplitFieldTooLong, 1},
      {"unclosed quote one over", "x,\"" + full + "g", kSplitFieldTooLong, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SplitFault fault;
    StringList* list = splitFieldList(c.text, &fault);
    EXPECT_EQ(fault.status, c.status);
    EXPECT_EQ(fault.field, c.field);
    if (c.status == kSplitDone) {
      // The longest field arrives whole.
      std::size_t longest = 0;
      for (const std::string& item : itemsOf(list)) longest = std::max(longest, item.size());
      EXPECT_EQ(longest, kFieldChars);
    } else {
      EXPECT_EQ(list, nullptr);
    }
    clear(list);
  }
}

// Fails every allocation after the first `allowed` ones.
int allowedAllocations = 0;
void* limitedAllocate(std::size_t size) {
  if (allowedAllocations <= 0) return nullptr;
  --allowedAllocations;
  return std::malloc(size);
}
// Only new blocks are limited. Growing and freeing go straight to the C library, which matches the
// malloc in limitedAllocate.
const Allocator kLimited{&limitedAllocate, &std::realloc, &std::free};

TEST(SplitFieldListTest, MemoryRunningOutGivesNoListAndNamesTheField) {
  // The list and its slots take two blocks, each item one more.
  allowedAllocations = 4;
  SplitFault fault;
  StringList* list = splitFieldList("a,b,c,d", &fault, kLimited);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(fault.status, kSplitNoMemory);
  EXPECT_EQ(fault.field, 3);
}

}  // namespace
}  // namespace ravlon
