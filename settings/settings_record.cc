#include "settings/settings_record.h"

#include <limits>

#include "base/text.h"

namespace ravlon {

namespace {

// Returns the text strictly between positions `from` and `to`; the empty text
// when they are next to each other (where substring's length 0 would copy the
// whole rest of the line instead).
std::string between(std::string_view line, int32_t from, int32_t to) {
  std::string field;
  if (to - from > 1) substring(line, from + 1, to - from - 1, field);
  return field;
}

}  // namespace

std::optional<int32_t> readIndexField(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && isBlankOrTab(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  // Accumulated as a negative number, whose range holds the 32-bit minimum.
  constexpr int64_t kLowest = std::numeric_limits<int32_t>::min();
  int64_t number = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    number = number * 10 - (text[at] - '0');
    if (number < kLowest) return std::nullopt;
  }
  if (!negative) {
    number = -number;
    if (number > std::numeric_limits<int32_t>::max()) return std::nullopt;
  }
  return static_cast<int32_t>(number);
}

SettingsRecord cutSettingsRecord(std::string_view line1, std::string_view line2) {
  SettingsRecord record;
  int32_t first = findNthChar(line1, ';', 1);
  int32_t second = findNthChar(line1, ';', 2);
  if (first >= 0 && second > first) record.section = between(line1, first, second);

  first = findNthChar(line2, ';', 1);
  second = findNthChar(line2, ';', 2);
  if (first < 0) {
    record.index = 0;
    record.value.assign(line2);
    return record;
  }
  substring(line2, 0, first, record.indexText);
  record.index = readIndexField(record.indexText);
  if (second > first) {
    record.key = between(line2, first, second);
    substring(line2, second + 1, 0, record.value);
  } else {
    substring(line2, first + 1, 0, record.value);
  }
  return record;
}

bool recordMatches(const SettingsRecord& record, std::string_view section, std::string_view key,
                   int32_t index) {
  return record.section == section || record.key == key ||
         (record.index.has_value() && *record.index == index);
}

}  // namespace ravlon
