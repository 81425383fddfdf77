/*
 * Hands out one shared, constant allocator over the C heap functions.
 */
#include "base/allocator.h"

#include <cstdlib>

namespace ravlon {

const Allocator& systemAllocator() {
  static const Allocator kSystem{&std::malloc, &std::realloc, &std::free};
  return kSystem;
}

}  // namespace ravlon
