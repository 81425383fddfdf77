// Secret: the bytes of a key or a password, wiped before their storage goes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/allocator.h"

namespace ravlon {

// Overwrites `size` bytes at `bytes` with zero, in writes the compiler keeps
// (as it may not keep a plain clear of storage about to die).
void wipeBytes(void* bytes, std::size_t size);

// A move-only owner of secret bytes. Its storage is its own, always followed
// by a zero byte, and it is wiped whenever its bytes leave it: on destruction,
// on being moved from or assigned to, on clear, on a shrinking resize and
// when it grows into a larger block (the bytes are copied, never moved by
// realloc, and the old block is wiped before it is given back). Copies are
// made only on purpose, through `duplicate`.
class Secret {
 public:
  explicit Secret(const Allocator& alloc = systemAllocator()) noexcept : alloc_(&alloc) {}
  explicit Secret(std::string_view bytes, const Allocator& alloc = systemAllocator());
  ~Secret() { release(); }

  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  // Returns a secret holding the bytes of `text`, which is wiped and left
  // empty: the way in for a secret that arrives as a std::string.
  static Secret adopt(std::string& text);
  static Secret adopt(std::string&& text) { return adopt(text); }

  // Returns a second owner of the same bytes.
  Secret duplicate() const { return Secret(view(), *alloc_); }

  // Replaces the bytes by `bytes`; the old ones are wiped.
  void assign(std::string_view bytes);
  Secret& operator=(std::string_view bytes) {
    assign(bytes);
    return *this;
  }
  // Adds `bytes` at the end.
  void append(std::string_view bytes);
  // Makes room for `size` bytes, so that appends up to it keep the block.
  void reserve(std::size_t size);
  // Sets the size: bytes cut off are wiped, bytes added are zero.
  void resize(std::size_t size);
  // Wipes the bytes and leaves the secret empty; the block is kept.
  void clear();

  // Returns the bytes; valid until the secret changes.
  std::string_view view() const { return {data(), size_}; }
  // Returns the bytes followed by a zero byte.
  const char* c_str() const { return data(); }
  // Returns the bytes, writable up to size().
  char* data() { return data_ == nullptr ? empty_ : data_; }
  const char* data() const { return data_ == nullptr ? empty_ : data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }

 private:
  // Moves the bytes into a block of room for `capacity` bytes.
  void regrow(std::size_t capacity);
  // Wipes and gives back the block; the secret is empty afterwards.
  void release();

  const Allocator* alloc_;
  char* data_ = nullptr;  // capacity_ + 1 bytes, or none
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  // What an empty secret without a block shows: one zero byte, never written.
  char empty_[1] = {0};
};

}  // namespace ravlon
