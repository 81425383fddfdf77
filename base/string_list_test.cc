/*
 * Exercises append and clear with three allocators: the default one for growth and spare room, one
 * that runs dry after a set number of requests, and one that inspects blocks as they are released.
 * The last two keep their state in globals, as their functions are given only a block and a size,
 * so a test sets that state before its first append.
 */
#include "base/string_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

namespace ravlon {
namespace {

TEST(StringListTest, FirstAppendCreatesListOfTen) {
  StringList* list = nullptr;
  EXPECT_EQ(itemCount(list), 0);
  EXPECT_EQ(append(list, "a"), 1);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count, 1);
  EXPECT_EQ(list->capacity, 10);
  EXPECT_STREQ(list->items[0], "a");
  clear(list);
}

TEST(StringListTest, EleventhItemGrowsByTenAndKeepsItems) {
  StringList* list = nullptr;
  for (int i = 0; i < 11; ++i) ASSERT_EQ(append(list, std::to_string(i)), 1);
  EXPECT_EQ(list->count, 11);
  EXPECT_EQ(list->capacity, 20);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(std::string(list->items[i]), std::to_string(i));
  // These ten bring the count to 21; the last of them finds 20 of 20 slots taken and causes the
  // second growth.
  for (int i = 11; i < 21; ++i) ASSERT_EQ(append(list, "x"), 1);
  EXPECT_EQ(list->capacity, 30);
  clear(list);
}

TEST(StringListTest, EveryItemHasNineSpareBytes) {
  StringList* list = nullptr;
  ASSERT_EQ(append(list, "USER Supervisor"), 1);
  // Extending in place by the 9 spare characters stays inside the block;
  // the sanitizer build proves it.
  std::strcat(list->items[0], "\r\n1234567");
  EXPECT_STREQ(list->items[0], "USER Supervisor\r\n1234567");
  // Even an empty text gets a block of 10 bytes, which nine characters and the terminator fill
  // exactly.
  ASSERT_EQ(append(list, ""), 1);
  std::strcat(list->items[1], "123456789");
  EXPECT_STREQ(list->items[1], "123456789");
  clear(list);
}

TEST(StringListTest, ClearLeavesHandleEmptyAndStartsAnew) {
  StringList* list = nullptr;
  EXPECT_EQ(clear(list), 0);
  EXPECT_EQ(list, nullptr);
  for (int i = 0; i < 15; ++i) append(list, "item");
  EXPECT_EQ(clear(list), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(itemCount(list), 0);
  // Fifteen items had raised the capacity to 20, so a capacity of 10 shows that a new list was
  // made.
  append(list, "again");
  EXPECT_EQ(list->capacity, 10);
  EXPECT_EQ(list->count, 1);
  clear(list);
}

// An allocator that fails from the n-th request on.
int gAllowed = 0;
void* limitedAllocate(std::size_t size) {
  return gAllowed-- > 0 ? std::malloc(size) : nullptr;
}
// A refusal leaves the old block untouched, as realloc does; append counts on that to keep the
// list whole.
void* limitedReallocate(void* block, std::size_t size) {
  return gAllowed-- > 0 ? std::realloc(block, size) : nullptr;
}
// Releases are not counted, so a failing append can still give its blocks back when the allowance
// is used up.
const Allocator kLimited{&limitedAllocate, &limitedReallocate, &std::free};

TEST(StringListTest, LackOfMemoryReturnsZeroAndLeavesListUsable) {
  struct Case {
    const char* name;
    int itemsBefore;  // items appended before memory runs out
    int allowed;      // allocations granted to the failing append
  };
  // A first append makes three requests: list, slot array, item. Granting 0, 1 or 2 fails each in
  // turn. A list of 3 needs only the item block, while one of 10 is full and asks for a larger
  // slot array first.
  const Case cases[] = {
      {"list object", 0, 0}, {"slot array", 0, 1},        {"first item block", 0, 2},
      {"item block", 3, 0},  {"grown slot array", 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringList* list = nullptr;
    gAllowed = 1000;
    for (int i = 0; i < c.itemsBefore; ++i) ASSERT_EQ(append(list, "keep", kLimited), 1);
    const int32_t capacityBefore = list == nullptr ? 0 : list->capacity;
    gAllowed = c.allowed;
    EXPECT_EQ(append(list, "lost", kLimited), 0);
    EXPECT_EQ(itemCount(list), c.itemsBefore);
    // A list made by the failing call itself must be gone again; one that existed before keeps its
    // slots and items.
    if (c.itemsBefore == 0) {
      EXPECT_EQ(list, nullptr);
    } else {
      EXPECT_EQ(list->capacity, capacityBefore);
      EXPECT_STREQ(list->items[c.itemsBefore - 1], "keep");
    }
    gAllowed = 1000;
    EXPECT_EQ(append(list, "next", kLimited), 1);
    EXPECT_EQ(itemCount(list), c.itemsBefore + 1);
    clear(list, kLimited);
  }
}

// An allocator that remembers the size of every block and, when a block
// comes back, whether it still holds the login step's password.
std::map<void*, std::size_t>* gSizes = nullptr;
int gLeaked = 0;
constexpr std::string_view kPassword = "geheim-1234";
void* sizedAllocate(std::size_t size) {
  void* block = std::malloc(size);
  (*gSizes)[block] = size;
  return block;
}
void* sizedReallocate(void* block, std::size_t size) {
  // Erased before the call, because realloc may return the same address and a later erase would
  // drop the new entry. Only the slot array comes through here, and it holds pointers, not text.
  gSizes->erase(block);
  void* moved = std::realloc(block, size);
  (*gSizes)[moved] = size;
  return moved;
}
void checkedRelease(void* block) {
  // The view spans the block's full recorded size, so a password behind a zero byte is found as
  // well.
  const std::string_view bytes(static_cast<const char*>(block), (*gSizes)[block]);
  if (bytes.find(kPassword) != std::string_view::npos) ++gLeaked;
  gSizes->erase(block);
  std::free(block);
}
const Allocator kChecked{&sizedAllocate, &sizedReallocate, &checkedRelease};

TEST(StringListTest, ClearWipesEveryItem) {
  std::map<void*, std::size_t> sizes;
  gSizes = &sizes;
  gLeaked = 0;
  StringList* list = nullptr;
  ASSERT_EQ(append(list, "200", kChecked), 1);
  ASSERT_EQ(append(list, "331USER Supervisor", kChecked), 1);
  ASSERT_EQ(append(list, "230PASS " + std::string(kPassword), kChecked), 1);
  // The dialogue sends an item with its line end put in place.
  std::strcat(list->items[2], "\r\n");
  // Together with the first three this makes 15 items, so the slot array grows while the password
  // is held.
  for (int i = 0; i < 12; ++i) ASSERT_EQ(append(list, "200", kChecked), 1);
  EXPECT_EQ(clear(list, kChecked), 0);
  EXPECT_EQ(gLeaked, 0);
  // An empty map means that the items, the slot array and the list itself all came back.
  EXPECT_TRUE(sizes.empty());
  // The map is local to this test, so the global pointer must not outlive it.
  gSizes = nullptr;
}

}  // namespace
}  // namespace ravlon
