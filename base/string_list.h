// StringList: the growable list of owned texts that every part of the tool uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/allocator.h"

namespace ravlon {

// A list of owned, zero-terminated texts. Every item is stored in a block of
// its length plus 10 bytes, so its owner may extend it in place by up to 9
// characters. A list is reached through a handle (`StringList*`) that may be
// null; a null handle stands for a list without items.
struct StringList {
  int32_t count = 0;
  int32_t capacity = 0;
  char** items = nullptr;
};

// Spare bytes behind every item's terminator.
inline constexpr std::size_t kItemSpare = 9;
// Slots added each time the slot array grows.
inline constexpr int32_t kCapacityStep = 10;
// A list that cannot grow makes its caller end the step for lack of memory.

// Returns 1 when a copy of `text` was added at the end of the list, 0 when
// memory ran out (the list is then unchanged). Creates the list on first use.
int append(StringList*& list, std::string_view text, const Allocator& alloc = systemAllocator());

// Returns 0; releases the items, the slot array and the list, and leaves the
// handle null. A null handle is left alone. Every item's text and terminator
// are wiped first, as a list may hold a secret (the login step of the
// command list): an owner extends an item in place, never shortens it, so
// they cover every byte the item was given.
int clear(StringList*& list, const Allocator& alloc = systemAllocator());

// Returns the number of items; 0 for a null handle.
inline int32_t itemCount(const StringList* list) {
  return list == nullptr ? 0 : list->count;
}

}  // namespace ravlon
