#include "base/secret.h"

#include <cstring>
#include <new>
#include <utility>

namespace ravlon {

void wipeBytes(void* bytes, std::size_t size) {
  volatile unsigned char* byte = static_cast<volatile unsigned char*>(bytes);
  for (std::size_t i = 0; i < size; ++i) byte[i] = 0;
}

Secret::Secret(std::string_view bytes, const Allocator& alloc) : alloc_(&alloc) {
  assign(bytes);
}

Secret::Secret(Secret&& other) noexcept
    : alloc_(other.alloc_), data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
  other.data_ = nullptr;
  other.size_ = 0;
  other.capacity_ = 0;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this == &other) return *this;
  release();
  alloc_ = other.alloc_;
  data_ = std::exchange(other.data_, nullptr);
  size_ = std::exchange(other.size_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  return *this;
}

Secret Secret::adopt(std::string& text) {
  Secret secret(text);
  wipeBytes(text.data(), text.size());
  text.clear();
  return secret;
}

void Secret::assign(std::string_view bytes) {
  clear();
  append(bytes);
}

void Secret::append(std::string_view bytes) {
  if (bytes.empty()) return;
  const std::size_t size = size_ + bytes.size();
  if (size > capacity_) regrow(size > 2 * capacity_ ? size : 2 * capacity_);
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ = size;
  data_[size_] = '\0';
}

void Secret::reserve(std::size_t size) {
  if (size > capacity_) regrow(size);
}

void Secret::resize(std::size_t size) {
  if (size < size_) {
    wipeBytes(data_ + size, size_ - size);
    size_ = size;
    return;
  }
  reserve(size);
  if (data_ == nullptr) return;  // empty and sized 0
  std::memset(data_ + size_, 0, size - size_ + 1);
  size_ = size;
}

void Secret::clear() {
  if (data_ == nullptr) return;
  wipeBytes(data_, size_);
  size_ = 0;
}

void Secret::regrow(std::size_t capacity) {
  auto* block = static_cast<char*>(alloc_->allocate(capacity + 1));
  if (block == nullptr) throw std::bad_alloc();
  if (size_ > 0) std::memcpy(block, data_, size_);
  std::memset(block + size_, 0, capacity + 1 - size_);
  const std::size_t size = size_;
  release();
  data_ = block;
  size_ = size;
  capacity_ = capacity;
}

void Secret::release() {
  if (data_ == nullptr) return;
  wipeBytes(data_, capacity_ + 1);
  alloc_->release(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace ravlon
