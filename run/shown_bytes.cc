/*
 * Makes byte strings fit to show: control bytes become hexadecimal escapes, and a setting equal to
 * the password becomes asterisks. escapedReply builds on appendEscaped, and unsupportedSystemText
 * on shownSetting.
 */
#include "run/shown_bytes.h"

namespace ravlon {

// 0x80 to 0x9F are control codes in Latin-1 too; letters such as 0xFC pass.
bool isControlByte(unsigned char byte) {
  return byte < 0x20 || (byte >= 0x7F && byte <= 0x9F);
}

// Narrower than isControlByte: bytes from 0x80 up do not count here.
bool hasControlCharacter(std::string_view text) {
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

void appendEscaped(std::string& line, std::string_view bytes, std::size_t limit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : bytes) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (!isControlByte(byte)) {
      if (line.size() + 1 > limit) return;
      line.push_back(c);
      continue;
    }
    // The limit covers the whole line, and an escape goes in whole or not at all: at 7 characters
    // with limit 10, 7 + 4 = 11 ends the call.
    if (line.size() + 4 > limit) return;
    const char escape[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
    line.append(escape, sizeof escape);
  }
}

std::string shownSetting(std::string_view value, std::string_view password) {
  if (!value.empty() && value == password) return "**********";
  return std::string(value);
}

std::string unsupportedSystemText(std::string_view dbSystem, std::string_view password) {
  for (char c : dbSystem) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) {
      return "Datenbanksystem nicht lesbar: Einstellungsschl\xFCssel RAVLON_SETTINGS_KEY falsch\n";
    }
  }
  return "Datenbanksystem " + shownSetting(dbSystem, password) +
         " wird nicht unterst\xFC"
         "tzt\n";
}

std::string escapedReply(std::string_view reply) {
  // Just the final CR LF stays raw; line breaks further in are escaped.
  const bool lineEnd = reply.size() >= 2 && reply.substr(reply.size() - 2) == "\r\n";
  std::string shown;
  shown.reserve(reply.size() + 8);
  appendEscaped(shown, lineEnd ? reply.substr(0, reply.size() - 2) : reply);
  if (lineEnd) shown.append("\r\n");
  return shown;
}

}  // namespace ravlon
