// Secret: the characters of a key or a password, wiped before their storage
// goes.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "base/allocator.h"

namespace ravlon {

// Overwrites `size` bytes at `bytes` with zero, in writes the compiler keeps
// (as it may not keep a plain clear of storage about to die).
void wipeBytes(void* bytes, std::size_t size);

// A move-only owner of secret characters (bytes for Secret; the wide
// characters of a driver's call for the others). Its storage is its own,
// always followed by a zero character, and it is wiped whenever its
// characters leave it: on destruction, on being moved from or assigned to,
// on clear, on a shrinking resize and when it grows into a larger block (the
// characters are copied, never moved by realloc, and the old block is wiped
// before it is given back). Copies are made only on purpose, through
// `duplicate`.
template <typename Char>
class BasicSecret {
 public:
  using View = std::basic_string_view<Char>;

  explicit BasicSecret(const Allocator& alloc = systemAllocator()) noexcept : alloc_(&alloc) {}
  explicit BasicSecret(View text, const Allocator& alloc = systemAllocator()) : alloc_(&alloc) {
    assign(text);
  }
  ~BasicSecret() { release(); }

  BasicSecret(BasicSecret&& other) noexcept
      : alloc_(other.alloc_),
        data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  BasicSecret& operator=(BasicSecret&& other) noexcept {
    if (this == &other) return *this;
    release();
    alloc_ = other.alloc_;
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }
  BasicSecret(const BasicSecret&) = delete;
  BasicSecret& operator=(const BasicSecret&) = delete;

  // Returns a secret holding the characters of `text`, which is wiped and
  // left empty: the way in for a secret that arrives as a std::string.
  static BasicSecret adopt(std::basic_string<Char>& text) {
    BasicSecret secret{View(text)};
    wipeBytes(text.data(), text.size() * sizeof(Char));
    text.clear();
    return secret;
  }
  static BasicSecret adopt(std::basic_string<Char>&& text) { return adopt(text); }

  // Returns a second owner of the same characters.
  BasicSecret duplicate() const { return BasicSecret(view(), *alloc_); }

  // Replaces the characters by `text`; the old ones are wiped.
  void assign(View text) {
    clear();
    append(text);
  }
  BasicSecret& operator=(View text) {
    assign(text);
    return *this;
  }
  // Adds `text` at the end.
  void append(View text) {
    if (text.empty()) return;
    const std::size_t size = size_ + text.size();
    if (size > capacity_) regrow(size > 2 * capacity_ ? size : 2 * capacity_);
    std::memcpy(data_ + size_, text.data(), text.size() * sizeof(Char));
    size_ = size;
    data_[size_] = Char();
  }
  // Makes room for `size` characters, so that appends up to it keep the block.
  void reserve(std::size_t size) {
    if (size > capacity_) regrow(size);
  }
  // Sets the size: characters cut off are wiped, characters added are zero.
  void resize(std::size_t size) {
    if (size < size_) {
      wipeBytes(data_ + size, (size_ - size) * sizeof(Char));
      size_ = size;
      return;
    }
    reserve(size);
    size_ = size;  // the block's characters past the old size are zero
  }
  // Wipes the characters and leaves the secret empty; the block is kept.
  void clear() {
    if (data_ == nullptr) return;
    wipeBytes(data_, size_ * sizeof(Char));
    size_ = 0;
  }

  // Returns the characters; valid until the secret changes.
  View view() const { return View(data(), size_); }
  // Returns the characters followed by a zero character.
  const Char* c_str() const { return data(); }
  // Returns the characters, writable up to size().
  Char* data() { return data_ == nullptr ? empty_ : data_; }
  const Char* data() const { return data_ == nullptr ? empty_ : data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }

 private:
  // Copies the characters into a block of room for `capacity` of them; the
  // rest of the block is zero.
  void regrow(std::size_t capacity) {
    const std::size_t blockSize = (capacity + 1) * sizeof(Char);
    auto* block = static_cast<Char*>(alloc_->allocate(blockSize));
    if (block == nullptr) throw std::bad_alloc();
    std::memset(block, 0, blockSize);
    if (size_ > 0) std::memcpy(block, data_, size_ * sizeof(Char));
    const std::size_t size = size_;
    release();
    data_ = block;
    size_ = size;
    capacity_ = capacity;
  }
  // Wipes and gives back the block; the secret is empty afterwards.
  void release() {
    if (data_ == nullptr) return;
    wipeBytes(data_, (capacity_ + 1) * sizeof(Char));
    alloc_->release(data_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
  }

  const Allocator* alloc_;
  Char* data_ = nullptr;  // capacity_ + 1 characters, or none
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  // What an empty secret without a block shows: one zero, never written.
  Char empty_[1] = {};
};

// The secret of bytes: keys and passwords as the tool reads and sends them.
using Secret = BasicSecret<char>;

}  // namespace ravlon
