/*
 * Grows and frees a list of text copies held through a handle. Blocks go back to the allocator
 * passed to clear, so it has to match the one used for append. The count rises last in append, so
 * a request that fails leaves the items already held in place.
 */
#include "base/string_list.h"

#include <cstring>

#include "base/secret.h"

namespace ravlon {

int append(StringList*& list, std::string_view text, const Allocator& alloc) {
  bool created = false;
  if (list == nullptr) {
    auto* fresh = static_cast<StringList*>(alloc.allocate(sizeof(StringList)));
    if (fresh == nullptr) return 0;
    auto* slots = static_cast<char**>(alloc.allocate(sizeof(char*) * kCapacityStep));
    if (slots == nullptr) {
      alloc.release(fresh);
      return 0;
    }
    fresh->count = 0;
    fresh->capacity = kCapacityStep;
    fresh->items = slots;
    list = fresh;
    created = true;
  }
  if (list->count == list->capacity) {
    const std::size_t slotCount = static_cast<std::size_t>(list->capacity) + kCapacityStep;
    // The result goes into its own variable first: on null the old array is still the list's and
    // must not be lost.
    auto* slots = static_cast<char**>(alloc.reallocate(list->items, sizeof(char*) * slotCount));
    if (slots == nullptr) return 0;
    list->items = slots;
    list->capacity += kCapacityStep;
  }
  auto* block = static_cast<char*>(alloc.allocate(text.size() + 1 + kItemSpare));
  if (block == nullptr) {
    // A list made by this very call holds nothing yet: give it back so the
    // handle is as the caller left it.
    if (created) clear(list, alloc);
    return 0;
  }
  // An empty view may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!text.empty()) std::memcpy(block, text.data(), text.size());
  std::memset(block + text.size(), 0, 1 + kItemSpare);
  list->items[list->count] = block;
  ++list->count;
  return 1;
}

int clear(StringList*& list, const Allocator& alloc) {
  if (list == nullptr) return 0;
  for (int32_t i = 0; i < list->count; ++i) {
    char* const item = list->items[i];
    // The length is measured now, not remembered from append, so characters added in place are
    // wiped too.
    wipeBytes(item, std::strlen(item) + 1);
    alloc.release(item);
  }
  alloc.release(list->items);
  alloc.release(list);
  list = nullptr;
  return 0;
}

}  // namespace ravlon
