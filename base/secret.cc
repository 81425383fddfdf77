#include "base/secret.h"

#include <cstring>

namespace ravlon {

void wipeBytes(void* bytes, std::size_t size) {
  if (size == 0) return;
  std::memset(bytes, 0, size);
  // The compiler must take the bytes as read after the memset, so that it
  // cannot drop the memset as a store to memory about to be freed.
  __asm__ __volatile__("" : : "r"(bytes) : "memory");
}

}  // namespace ravlon
