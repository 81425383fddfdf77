/*
 * Makes any byte string fit for HTML by walking it one UTF-8 sequence at a time. sequenceAt
 * decodes and validates, and htmlText then picks a character reference, a visible escape or the
 * unchanged bytes.
 */
#include "fleet/output/html_text.h"

#include <cstdint>
#include <cstdio>

namespace ravlon::fleet {
namespace {

// The buffer holds a two-character prefix, eight hex digits and the terminating zero; `format`
// must take exactly one unsigned value.
void appendEscape(std::string& out, const char* format, uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, format, static_cast<unsigned>(value));
  out += text;
}

// Returns the length of the UTF-8 sequence at `at` and its code point, or
// 0 when no valid sequence starts there.
std::size_t sequenceAt(std::string_view text, std::size_t at, uint32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  uint32_t least = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, least = 0x80, code = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, least = 0x800, code = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, least = 0x10000, code = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3Fu);
  }
  // `least` rejects overlong forms: C0 AF decodes to 0x2F, below the 0x80 that two bytes must
  // reach. Surrogates and values past U+10FFFF are refused too.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool isBidiControl(uint32_t code) {
  return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string htmlText(std::string_view utf8, bool keepLineEnds) {
  std::string out;
  out.reserve(utf8.size() + utf8.size() / 8);
  for (std::size_t at = 0; at < utf8.size();) {
    uint32_t code = 0;
    const std::size_t length = sequenceAt(utf8, at, code);
    if (length == 0) {
      // The cast keeps a negative char from being widened to FFFFFFC3 instead of C3. Only one byte
      // is skipped, so decoding can resume at the very next one.
      appendEscape(out, "\\x%02X", static_cast<unsigned char>(utf8[at]));
      ++at;
      continue;
    }
    const std::string_view bytes = utf8.substr(at, length);
    at += length;
    switch (code) {
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '&':
        out += "&amp;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += "&#39;";
        continue;
      default:
        break;
    }
    // `at` is already past this character, so utf8[at] below is the one after a CR; a CR without a
    // line feed behind it is escaped.
    if (keepLineEnds && (code == '\n' || code == '\t')) {
      out += static_cast<char>(code);
    } else if (keepLineEnds && code == '\r' && at < utf8.size() && utf8[at] == '\n') {
      // CR LF is one line end.
    } else if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
      appendEscape(out, "\\x%02X", code);
    } else if (isBidiControl(code)) {
      appendEscape(out, "\\u%04X", code);
    } else {
      out += bytes;
    }
  }
  return out;
}

}  // namespace ravlon::fleet
