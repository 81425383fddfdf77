// Owning one handle of a C library: released once, when its owner goes or
// takes another; moved, never copied.
#pragma once

#include <utility>

namespace ravlon {

// Owns `Handle` (a pointer-like value, empty when value-initialised) and
// releases it with a `Release{}(handle)` call.
template <typename Handle, typename Release>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(Handle handle) : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  // Returns the handle, still owned; empty when none is held.
  Handle get() const { return handle_; }
  // Returns true when a handle is held.
  explicit operator bool() const { return handle_ != Handle{}; }
  // Releases the handle held, if any, and holds `handle`.
  void reset(Handle handle = Handle{}) {
    const Handle old = std::exchange(handle_, handle);
    if (old != Handle{}) Release{}(old);
  }
  // Returns the handle and holds none: the caller releases it.
  [[nodiscard]] Handle release() { return std::exchange(handle_, Handle{}); }

 private:
  Handle handle_{};
};

}  // namespace ravlon
