/*
 * Makes bytes fit to show by turning each control byte into a four-character escape. writeEscaped
 * does the work in a buffer the caller has sized; appendEscaped hands it a string stretched to the
 * worst case and shrinks that to what was written, and the other escaping functions build on
 * appendEscaped. listedNames stands apart: it joins names as they are.
 */
#include "base/shown_bytes.h"

#include <algorithm>
#include <cstring>

namespace ravlon {

bool hasControlCharacter(std::string_view text) {
  for (char c : text) {
    if (isControlByte(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

std::string escapedText(std::string_view bytes) {
  std::string shown;
  appendEscaped(shown, bytes);
  return shown;
}

void appendEscaped(std::string& line, std::string_view bytes, std::size_t limit) {
  const std::size_t used = line.size();
  // A line already at its limit is left alone; without this the resize below would cut text that
  // was there before.
  if (limit <= used) return;
  const std::size_t most = used + 4 * bytes.size();
  line.resize(most < limit ? most : limit);
  line.resize(writeEscaped(line.data(), used, line.size(), bytes));
}

std::string escapedText(std::initializer_list<std::string_view> parts, std::size_t limit) {
  std::string line;
  std::string whole;
  for (std::string_view part : parts) {
    // The part is also escaped without a limit, to compare lengths. With limit 5 and the parts
    // "abc", "\r", "d", the second adds 0 characters instead of 4, so "d" is left out although it
    // would fit.
    whole.clear();
    appendEscaped(whole, part);
    const std::size_t before = line.size();
    appendEscaped(line, part, limit);
    // A part cut short ends the text: nothing of a later part follows it.
    if (line.size() - before != whole.size()) break;
  }
  return line;
}

std::string listedNames(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text.append(i + 1 == names.size() ? " und " : ", ");
    text.append(names[i]);
  }
  return text;
}

std::size_t writeEscaped(char* line, std::size_t used, std::size_t limit, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t at = used;
  std::size_t next = 0;
  while (next < bytes.size() && at < limit) {
    // The bytes up to the next control byte are copied as they are, as many
    // as the line has room for.
    const std::size_t end = next + std::min(bytes.size() - next, limit - at);
    std::size_t plain = next;
    while (plain < end && !isControlByte(static_cast<unsigned char>(bytes[plain]))) ++plain;
    std::memcpy(line + at, bytes.data() + next, plain - next);
    at += plain - next;
    next = plain;
    if (next == end) continue;  // the text or the line's room is used up
    // An escape goes in whole or not at all: at 4 with a limit of 7 it would end at 8, so three
    // places stay unused.
    if (at + 4 > limit) break;
    // Unsigned, so that the shift gives a valid index: 0x9B yields 9 and then B.
    const unsigned char byte = static_cast<unsigned char>(bytes[next++]);
    line[at++] = '\\';
    line[at++] = 'x';
    line[at++] = kHex[byte >> 4];
    line[at++] = kHex[byte & 0xF];
  }
  return at;
}

std::string escapedReply(std::string_view reply) {
  // The size test comes first because substr would throw on a position wrapped around below zero.
  const bool lineEnd = reply.size() >= 2 && reply.substr(reply.size() - 2) == "\r\n";
  std::string shown;
  shown.reserve(reply.size() + 8);
  appendEscaped(shown, lineEnd ? reply.substr(0, reply.size() - 2) : reply);
  if (lineEnd) shown.append("\r\n");
  return shown;
}

}  // namespace ravlon
