// Helpers shared by the fuzz targets: a private scratch directory, whole-file
// reads and writes, and the check that turns a broken promise into a crash
// libFuzzer keeps the input of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ravlon::fuzz {

// Returns the path of a directory of this process's own, made on first use
// and removed with everything in it when the process exits.
const std::string& scratchDirectory();

// Returns true when `text` was written to `path` as it stands, replacing it.
bool writeFile(const std::string& path, std::string_view text);

// Returns the whole content of `path`; the empty text when it cannot be read.
std::string readFile(const std::string& path);

// Removes `path` if it exists; returns nothing, a missing file is no fault.
void removeFile(const std::string& path);

// Aborts with `what` on standard error when `holds` is false.
void check(bool holds, const char* what);

// Hands out the fuzz input piece by piece; every piece past the end is empty
// or zero, so a target never reads outside the input.
class InputReader {
 public:
  InputReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // Returns the next byte, 0 past the end.
  uint8_t byte();
  // Returns the next `count` bytes, fewer at the end.
  std::string_view bytes(std::size_t count);
  // Returns the bytes up to the next `separator` (which is skipped), or the
  // rest of the input when there is none.
  std::string_view until(char separator);
  // Returns everything not yet read.
  std::string_view rest();
  // Returns true when every byte was read.
  bool atEnd() const { return at_ >= size_; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace ravlon::fuzz
