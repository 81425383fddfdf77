/*
 * Implements the Blowfish cipher and, on top of it, the conversion between settings values and
 * their hexadecimal text. A key object has to be expanded before it enciphers or deciphers
 * anything, since both work from its tables. decipherText expands, deciphers all groups and wipes
 * the key, in that order, while decipherGroups leaves the key to its caller. decipheredSecret
 * takes the same steps per group but collects the result in a Secret, and encipherText is the way
 * back.
 */
#include "settings/blowfish.h"

#include <utility>

namespace ravlon {

namespace {

// Reads 4 bytes from `bytes` as one word, the first byte least significant.
uint32_t wordLowFirst(const unsigned char* bytes) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would
  // overflow at << 24.
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Stores the word as 4 bytes at `bytes`, the least significant first.
void storeLowFirst(unsigned char* bytes, uint32_t word) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>((word >> (8 * i)) & 0xFF);
}

// The digit rule of the file: "A" to "F" count 10 to 15, every other
// character its code minus the code of "0", both modulo 256.
unsigned digitValue(char c) {
  unsigned code = static_cast<unsigned char>(c);
  if (c >= 'A' && c <= 'F') return (code - 55) & 0xFF;
  // No character is rejected: a space gives 32 - 48, which wraps to 240.
  return (code - 48) & 0xFF;
}

// Deciphers the group of 16 digits at `at` of `hexText` (missing digits
// count 0) into the 8 plain bytes at `bytes`.
void decipherGroup(std::string_view hexText, std::size_t at, const BlowfishKey& expanded,
                   unsigned char* bytes) {
  for (std::size_t i = 0; i < 8; ++i) {
    std::size_t digit = at + 2 * i;
    unsigned high = digit < hexText.size() ? digitValue(hexText[digit]) : 0;
    unsigned low = digit + 1 < hexText.size() ? digitValue(hexText[digit + 1]) : 0;
    // Odd digits can exceed a byte and are cut to it: "a0" gives 16 * 49 + 0 = 784, and 784 mod
    // 256 = 16.
    bytes[i] = static_cast<unsigned char>((16 * high + low) & 0xFF);
  }
  uint32_t left = wordLowFirst(bytes);
  uint32_t right = wordLowFirst(bytes + 4);
  expanded.decipher(left, right);
  storeLowFirst(bytes, left);
  storeLowFirst(bytes + 4, right);
}

}  // namespace

void BlowfishKey::expand(std::string_view keyBytes) {
  // Starts afresh from the initial values, so an object can be expanded again without traces of
  // its former key.
  tables_ = kBlowfishInitialValues;
  if (!keyBytes.empty()) {
    std::size_t next = 0;
    // Takes four key bytes per word, the first most significant, unlike the data blocks. The 18
    // words use 72 bytes, so key bytes after the 72nd have no effect.
    for (uint32_t& word : tables_.p) {
      uint32_t data = 0;
      for (int k = 0; k < 4; ++k) {
        data = data << 8 | static_cast<unsigned char>(keyBytes[next]);
        next = (next + 1) % keyBytes.size();
      }
      word ^= data;
    }
  }
  uint32_t left = 0;
  uint32_t right = 0;
  // Each result feeds the next call, which already works with the words replaced so far, so the
  // order is fixed: P-array first, then the boxes in turn. That makes 9 + 4 * 128 = 521
  // encipherments, the reason to share one expanded key among many values.
  for (std::size_t i = 0; i < tables_.p.size(); i += 2) {
    encipher(left, right);
    tables_.p[i] = left;
    tables_.p[i + 1] = right;
  }
  for (auto& box : tables_.s) {
    for (std::size_t i = 0; i < box.size(); i += 2) {
      encipher(left, right);
      box[i] = left;
      box[i + 1] = right;
    }
  }
}

uint32_t BlowfishKey::f(uint32_t x) const {
  const auto& s = tables_.s;
  // The additions wrap modulo 2^32, as the cipher requires; the mix of + and ^ makes the grouping
  // matter.
  return ((s[0][x >> 24] + s[1][(x >> 16) & 0xFF]) ^ s[2][(x >> 8) & 0xFF]) + s[3][x & 0xFF];
}

void BlowfishKey::encipher(uint32_t& left, uint32_t& right) const {
  uint32_t l = left;
  uint32_t r = right;
  for (int i = 0; i < 16; ++i) {
    l ^= tables_.p[i];
    r ^= f(l);
    std::swap(l, r);
  }
  // Undoes the swap of the last round, which the cipher does not have, before the two remaining
  // words are mixed in.
  std::swap(l, r);
  r ^= tables_.p[16];
  l ^= tables_.p[17];
  left = l;
  right = r;
}

void BlowfishKey::decipher(uint32_t& left, uint32_t& right) const {
  uint32_t l = left;
  uint32_t r = right;
  // The same rounds with the P-array backwards: 17 down to 2 here, then 1 and 0 below. The S-boxes
  // are used as in encipher.
  for (int i = 17; i > 1; --i) {
    l ^= tables_.p[i];
    r ^= f(l);
    std::swap(l, r);
  }
  std::swap(l, r);
  r ^= tables_.p[1];
  l ^= tables_.p[0];
  left = l;
  right = r;
}

void BlowfishKey::wipe() {
  // Volatile writes: a plain clear of storage about to die may be dropped.
  volatile uint32_t* word = tables_.p.data();
  for (std::size_t i = 0; i < tables_.p.size(); ++i) word[i] = 0;
  for (auto& box : tables_.s) {
    word = box.data();
    for (std::size_t i = 0; i < box.size(); ++i) word[i] = 0;
  }
}

void decipherGroups(std::string_view hexText, std::string& output, const BlowfishKey& expanded) {
  output.clear();
  // Rounds up to whole groups: 17 digits give 32 / 16 * 8 + 1 = 17 bytes.
  output.reserve((hexText.size() + 15) / 16 * 8 + 1);
  unsigned char bytes[8];
  for (std::size_t g = 0; g < hexText.size(); g += 16) {
    decipherGroup(hexText, g, expanded, bytes);
    output.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }
  // The last group's plain bytes would otherwise stay on the stack.
  wipeBytes(bytes, sizeof bytes);
  output.push_back('\0');
}

int32_t decipherText(std::string_view hexText, std::string& output, std::string_view key,
                     BlowfishKey& scratch) {
  scratch.expand(key);
  decipherGroups(hexText, output, scratch);
  scratch.wipe();
  return 1;
}

int32_t decipherText(std::string_view hexText, std::string& output, std::string_view key) {
  BlowfishKey scratch;
  return decipherText(hexText, output, key, scratch);
}

std::string plainValue(std::string_view output) {
  // Without a zero byte find returns npos, and substr then takes the whole output.
  return std::string(output.substr(0, output.find('\0')));
}

Secret decipheredSecret(std::string_view hexText, const BlowfishKey& expanded) {
  Secret value;
  value.reserve((hexText.size() + 15) / 16 * 8);
  unsigned char bytes[8];
  for (std::size_t g = 0; g < hexText.size(); g += 16) {
    decipherGroup(hexText, g, expanded, bytes);
    value.append(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  }
  wipeBytes(bytes, sizeof bytes);
  // Same cut as plainValue, which drops the zero padding of the last group.
  const std::size_t end = value.view().find('\0');
  if (end != std::string_view::npos) value.resize(end);
  return value;
}

Secret decipheredSecret(std::string_view hexText, std::string_view key) {
  BlowfishKey expanded;  // wiped when it goes
  expanded.expand(key);
  return decipheredSecret(hexText, expanded);
}

std::string encipherText(std::string_view plain, std::string_view key) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  BlowfishKey expanded;
  expanded.expand(key);
  std::string hex;
  // Sixteen digits per group started: 11 bytes give 18 / 8 = 2 groups, 32 digits.
  hex.reserve((plain.size() + 7) / 8 * 16);
  for (std::size_t g = 0; g < plain.size(); g += 8) {
    // Zeroed for each group, so a short last one is padded. A zero byte inside the value is
    // enciphered too, but reading back ends there.
    unsigned char bytes[8] = {};
    for (std::size_t i = 0; i < 8 && g + i < plain.size(); ++i) {
      bytes[i] = static_cast<unsigned char>(plain[g + i]);
    }
    uint32_t left = wordLowFirst(bytes);
    uint32_t right = wordLowFirst(bytes + 4);
    wipeBytes(bytes, sizeof bytes);  // the plain value's bytes
    expanded.encipher(left, right);
    for (uint32_t word : {left, right}) {
      // Lowest byte first, the high digit of each byte before the low one: 0x64636261 is written
      // as 61626364.
      for (int shift = 0; shift < 32; shift += 8) {
        unsigned byte = (word >> shift) & 0xFF;
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0xF]);
      }
    }
  }
  return hex;
}

}  // namespace ravlon
