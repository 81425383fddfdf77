/*
 * Checks UTF-8 and converts it to and from Latin-1, where each byte value equals its code point.
 * Both the check and the conversion step through the text with decodeAt, which returns the bytes
 * to advance by; 0 means invalid and must stop the loop.
 */
#include "base/latin1.h"

#include <cstdint>

namespace ravlon {

namespace {

// Returns the length of the valid UTF-8 sequence at `pos` and its code point
// in `code`, or 0 when the bytes there are no valid sequence.
std::size_t decodeAt(std::string_view text, std::size_t pos, uint32_t& code) {
  // Plain char may be signed, which would make bytes from 0x80 up negative in the comparisons.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  std::size_t length = 0;
  uint32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    minimum = 0x80;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    minimum = 0x800;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    minimum = 0x10000;
    code = lead & 0x07u;
  } else {
    return 0;  // a continuation byte, C0, C1 or F5..FF as a lead byte
  }
  // Callers keep pos below the size, so the subtraction cannot wrap.
  if (text.size() - pos < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0u) != 0x80u) return 0;
    // Each continuation byte adds six bits: C3 BC gives 3, then 3 * 64 + 0x3C = 0xFC.
    code = (code << 6) | (next & 0x3Fu);
  }
  // The minimum catches overlong forms: E0 80 AF decodes to 0x2F, below 0x800.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  uint32_t code = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = decodeAt(text, pos, code);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

// `text` must not view into `latin1`, which is cleared before the text is read.
Utf8ToLatin1 utf8ToLatin1(std::string_view text, std::string& latin1) {
  latin1.clear();
  if (!isValidUtf8(text)) {
    latin1.assign(text);
    return Utf8ToLatin1::kNotUtf8;
  }
  latin1.reserve(text.size());
  uint32_t code = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    // Validated above, so the length is never 0 and the loop always advances.
    pos += decodeAt(text, pos, code);
    if (code > 0xFF) {
      latin1.clear();
      return Utf8ToLatin1::kNotLatin1;
    }
    latin1.push_back(static_cast<char>(code));
  }
  return Utf8ToLatin1::kConverted;
}

std::string latin1ToUtf8(std::string_view text) {
  std::string utf8;
  utf8.reserve(text.size() + text.size() / 4);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8.push_back(c);
    } else {
      // 0xE4 becomes C3 A4: its top two bits go into the lead byte, the low six into the next.
      utf8.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return utf8;
}

}  // namespace ravlon
