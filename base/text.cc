#include "base/text.h"

namespace ravlon {

std::string& trimRight(std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && isBlankOrTab(text[end - 1])) --end;
  text.resize(end);
  return text;
}

std::string& trimBoth(std::string& text) {
  trimRight(text);
  std::size_t lead = 0;
  while (lead < text.size() && isBlankOrTab(text[lead])) ++lead;
  text.erase(0, lead);
  return text;
}

std::string& upperCase(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

void substring(std::string_view source, int32_t start, int32_t length, std::string& destination) {
  destination.clear();
  if (start < 0 || length < 0 || static_cast<std::size_t>(start) >= source.size()) return;
  std::string_view rest = source.substr(static_cast<std::size_t>(start));
  if (length > 0 && static_cast<std::size_t>(length) < rest.size()) {
    rest = rest.substr(0, static_cast<std::size_t>(length));
  }
  destination.assign(rest);
}

int32_t findNthChar(std::string_view text, char c, int32_t n) {
  int32_t found = 0;
  int32_t latest = -1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != c) continue;
    latest = static_cast<int32_t>(i);
    if (++found >= n) return latest;
  }
  return latest;
}

}  // namespace ravlon
