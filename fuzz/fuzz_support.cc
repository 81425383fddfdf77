/*
 * Gives fuzz targets scratch files, an aborting check and a cursor over the input. The reader's
 * methods share one offset, and rest() and until() both go through bytes(), which clips a request
 * to what is left. The views they return point into the caller's input, which must outlive them.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace ravlon::fuzz {
namespace {

std::string madeDirectory;

void removeScratch() {
  if (madeDirectory.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(madeDirectory, ignored);
}

}  // namespace

const std::string& scratchDirectory() {
  if (madeDirectory.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ravlon-fuzz-XXXXXX";
    // mkdtemp replaces the six X in place, so pattern then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) check(false, "cannot make a scratch directory");
    madeDirectory = pattern;
    std::atexit(removeScratch);
  }
  return madeDirectory;
}

bool writeFile(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void removeFile(const std::string& path) {
  unlink(path.c_str());
}

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  // abort runs no atexit handler, so removeScratch is skipped here.
  std::abort();
}

uint8_t InputReader::byte() {
  return at_ < size_ ? data_[at_++] : 0;
}

std::string_view InputReader::bytes(std::size_t count) {
  const std::size_t n = std::min(count, size_ - std::min(at_, size_));
  std::string_view piece(reinterpret_cast<const char*>(data_) + at_, n);
  at_ += n;
  return piece;
}

std::string_view InputReader::until(char separator) {
  const std::string_view left = rest();
  const std::size_t end = left.find(separator);
  if (end == std::string_view::npos) return left;
  // rest() moved at_ to the end, so step back over the bytes behind the separator: with 10 unread
  // from offset 0 and the separator at 3, back 6 to 4.
  at_ -= left.size() - end - 1;
  return left.substr(0, end);
}

std::string_view InputReader::rest() {
  return bytes(size_);
}

}  // namespace ravlon::fuzz
