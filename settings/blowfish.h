// The block cipher of the settings file's values (64-bit blocks, 16 rounds)
// and the hexadecimal packing of the file: each 16-digit group is one block,
// deciphered by itself, each 32-bit half read least significant byte first.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/secret.h"

namespace ravlon {

// The P-array and the four S-boxes of an expanded key (4168 bytes).
struct BlowfishTables {
  std::array<uint32_t, 18> p;
  std::array<std::array<uint32_t, 256>, 4> s;
};

// The cipher's standard initial values (the fractional digits of pi).
extern const BlowfishTables kBlowfishInitialValues;

// An expanded key. It lives for one use only and is wiped when it goes.
class BlowfishKey {
 public:
  BlowfishKey() = default;
  ~BlowfishKey() { wipe(); }
  BlowfishKey(const BlowfishKey&) = delete;
  BlowfishKey& operator=(const BlowfishKey&) = delete;

  // Runs the key schedule on `keyBytes`, cycled over the P-array; an empty
  // key combines nothing, which is the same as a single zero byte.
  void expand(std::string_view keyBytes);
  // Enciphers the block (left, right) in place.
  void encipher(uint32_t& left, uint32_t& right) const;
  // Deciphers the block (left, right) in place.
  void decipher(uint32_t& left, uint32_t& right) const;
  // Sets every word of the expanded key to zero, in a way the compiler keeps.
  void wipe();
  // Returns the key storage, so that tests can look at it.
  const BlowfishTables& tables() const { return tables_; }

 private:
  uint32_t f(uint32_t x) const;

  BlowfishTables tables_{};
};

// Deciphers the hexadecimal text under `key`. `output` receives 8 bytes for
// every group of 16 digits started (missing digits of a short last group
// count as "0") followed by one zero byte; the value is the text up to its
// first zero byte. The expanded key is `scratch`, wiped before the return.
// Returns 1 always.
int32_t decipherText(std::string_view hexText, std::string& output, std::string_view key,
                     BlowfishKey& scratch);

// Same as above with an expanded key of its own. Returns 1 always.
int32_t decipherText(std::string_view hexText, std::string& output, std::string_view key);

// Deciphers the hexadecimal text like decipherText, with a key expanded
// already (so that the values of a whole file take one key schedule).
void decipherGroups(std::string_view hexText, std::string& output, const BlowfishKey& expanded);

// Returns the value of a deciphered output: its bytes up to the first zero.
std::string plainValue(std::string_view output);

// Returns the value that the hexadecimal text deciphers to under `expanded`
// (as decipherGroups and plainValue give it), held as a secret throughout.
Secret decipheredSecret(std::string_view hexText, const BlowfishKey& expanded);

// Same as above with `key` expanded for this one use.
Secret decipheredSecret(std::string_view hexText, std::string_view key);

// Returns the hexadecimal text (upper-case digits, 16 per 8-byte group, the
// value padded with zero bytes to whole groups) that deciphers to `plain`
// under `key`; the empty text for the empty value.
std::string encipherText(std::string_view plain, std::string_view key);

}  // namespace ravlon
