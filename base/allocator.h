// The memory that the project's own containers take their blocks from.
#pragma once

#include <cstddef>

namespace ravlon {

// A source of blocks; tests substitute one that fails or that looks at what
// is given back.
struct Allocator {
  void* (*allocate)(std::size_t size);
  void* (*reallocate)(void* block, std::size_t size);
  void (*release)(void* block);
};

// Returns the allocator backed by malloc, realloc and free.
const Allocator& systemAllocator();

}  // namespace ravlon
