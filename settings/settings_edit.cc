#include "settings/settings_edit.h"

#include <set>
#include <utility>

#include "base/text.h"

namespace ravlon {

namespace {

constexpr const char* kLineEnd = "\r\n";

// Returns line 1 with `section` as its second field, its other fields kept.
std::string withSection(const std::string& line1, const std::string& section) {
  int32_t first = findNthChar(line1, ';', 1);
  int32_t second = findNthChar(line1, ';', 2);
  if (first < 0) return line1 + ";" + section + ";";
  if (second == first) return line1 + section + ";";
  return line1.substr(0, static_cast<std::size_t>(first) + 1) + section +
         line1.substr(static_cast<std::size_t>(second));
}

// Returns true when `field` can stand in a record: no separator, no line end.
bool isFieldText(std::string_view field) {
  return field.find_first_of(std::string_view(";\r\n\0", 4)) == std::string_view::npos;
}

}  // namespace

SettingsRecord SettingsText::record(std::size_t i) const {
  return cutSettingsRecord(lines[2 * i].text, lines[2 * i + 1].text);
}

std::string SettingsText::join() const {
  std::string content;
  for (const SettingsLine& line : lines) {
    content += line.text;
    content += line.end;
  }
  return content;
}

SettingsText splitSettingsText(std::string_view content) {
  SettingsText text;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t feed = content.find('\n', start);
    SettingsLine line;
    if (feed == std::string_view::npos) {
      line.text.assign(content.substr(start));
      start = content.size();
    } else {
      std::size_t end = feed;
      if (end > start && content[end - 1] == '\r') --end;
      line.text.assign(content.substr(start, end - start));
      line.end = end < feed ? "\r\n" : "\n";
      start = feed + 1;
    }
    text.lines.push_back(std::move(line));
  }
  return text;
}

Status readsAsSettingsRecords(const SettingsText& text) {
  constexpr std::size_t kCipherGroupDigits = 16;
  for (std::size_t i = 0; i < text.recordCount(); ++i) {
    const std::string& line2 = text.lines[2 * i + 1].text;
    const int32_t first = findNthChar(line2, ';', 1);
    const int32_t second = findNthChar(line2, ';', 2);
    const std::string_view value =
        second > first ? std::string_view(line2).substr(static_cast<std::size_t>(second) + 1)
                       : std::string_view();
    if (second <= first || value.size() % kCipherGroupDigits != 0 ||
        value.find_first_not_of("0123456789ABCDEFabcdef") != std::string_view::npos) {
      return Status::failed("line " + std::to_string(2 * i + 2) +
                            " is no index;key;value line of a record");
    }
  }
  if (text.lines.size() % 2 != 0 &&
      text.lines.back().text.find_first_not_of(" \t") != std::string::npos) {
    return Status::failed("line " + std::to_string(text.lines.size()) + " is no part of a record");
  }
  return Status::done();
}

int32_t nextFreeIndex(const SettingsText& text) {
  std::set<int32_t> used;
  for (std::size_t i = 0; i < text.recordCount(); ++i) {
    if (auto index = text.record(i).index) used.insert(*index);
  }
  int32_t candidate = 1;
  while (used.count(candidate) != 0) ++candidate;
  return candidate;
}

std::optional<std::size_t> recordFoundFor(const SettingsText& text, std::string_view key) {
  for (std::size_t i = 0; i < text.recordCount(); ++i) {
    if (recordMatches(text.record(i), "", key, 0)) return i;
  }
  return std::nullopt;
}

namespace {

// Returns done when the change's fields can stand in a record, else fails
// with the reason.
Status validateChange(const SettingsChange& change) {
  if (change.key.empty() || !isFieldText(change.key)) {
    return Status::failed("the key must be a non-empty text without \";\" and line ends");
  }
  if (change.section && (change.section->empty() || !isFieldText(*change.section))) {
    // An empty section would answer every lookup of the load tool.
    return Status::failed("the section must be a non-empty text without \";\" and line ends");
  }
  if (change.index && *change.index == 0) {
    // Index 0 would answer every lookup of the load tool.
    return Status::failed("the index must not be 0");
  }
  if (change.key.size() > kSettingsFieldLimit ||
      (change.section && change.section->size() > kSettingsFieldLimit) ||
      change.cipherText.size() > kSettingsFieldLimit) {
    return Status::failed("a field would be longer than " + std::to_string(kSettingsFieldLimit) +
                          " characters");
  }
  return Status::done();
}

// The two lines of the changed record.
struct RecordLines {
  std::string line1;
  std::string line2;
};

// Returns done with the lines of the record that `change` makes of the
// record `target` (none: a new one) in `lines`, else fails with the reason.
// What the change leaves open is kept from the old record: its section (the
// default one when it had none) and its index (a free one when it had none).
Status buildRecordLines(const SettingsText& text, std::optional<std::size_t> target,
                        const SettingsChange& change, RecordLines& lines) {
  std::string indexText;
  if (target) {
    SettingsRecord old = text.record(*target);
    lines.line1 = text.lines[2 * *target].text;
    if (change.section) {
      lines.line1 = withSection(lines.line1, *change.section);
    } else if (old.section.empty()) {
      lines.line1 = withSection(lines.line1, kDefaultSettingsSection);
    }
    if (change.index) {
      indexText = std::to_string(*change.index);
    } else if (old.index && *old.index != 0) {
      indexText = old.indexText;
    }
  } else {
    lines.line1 = withSection("", change.section.value_or(kDefaultSettingsSection));
    if (change.index) indexText = std::to_string(*change.index);
  }
  if (indexText.empty()) indexText = std::to_string(nextFreeIndex(text));
  lines.line2 = indexText + ";" + change.key + ";" + change.cipherText;

  if (lines.line1.size() > kSettingsLine1Limit) {
    return Status::failed("line 1 of the record would be longer than " +
                          std::to_string(kSettingsLine1Limit) + " characters");
  }
  if (lines.line2.size() > kSettingsLine2Limit) {
    return Status::failed("line 2 of the record would be longer than " +
                          std::to_string(kSettingsLine2Limit) + " characters");
  }
  return Status::done();
}

// Returns done with `lines` placed in `text` as the record `target` (none: a
// new record at the end), else fails with the reason and `text` unchanged:
// the load tool must find the record by its key, not an earlier one.
Status placeRecord(SettingsText& text, std::optional<std::size_t> target, const std::string& key,
                   RecordLines lines) {
  SettingsText changed = text;
  std::size_t at;
  if (target) {
    at = *target;
  } else {
    at = changed.recordCount();
    // A line of a preceding record without line end must not run into ours.
    if (at > 0 && changed.lines[2 * at - 1].end.empty()) changed.lines[2 * at - 1].end = kLineEnd;
    // A single line left over at the end stays behind the new record.
    auto position = changed.lines.begin() + static_cast<std::ptrdiff_t>(2 * at);
    position = changed.lines.insert(position, SettingsLine{});
    changed.lines.insert(position, SettingsLine{});
  }
  changed.lines[2 * at] = SettingsLine{std::move(lines.line1), kLineEnd};
  changed.lines[2 * at + 1] = SettingsLine{std::move(lines.line2), kLineEnd};
  std::optional<std::size_t> found = recordFoundFor(changed, key);
  if (!found || *found != at) {
    if (!found) {
      return Status::failed("the record would not be found by its key");
    }
    SettingsRecord shadow = changed.record(*found);
    return Status::failed(
        "record " + std::to_string(*found + 1) + " (key \"" + shadow.key +
        "\") has an empty section or index 0 and answers every lookup before this one; "
        "give it a section and an index first");
  }
  text = std::move(changed);
  return Status::done();
}

}  // namespace

Status applySettingsChange(SettingsText& text, const SettingsChange& change) {
  if (Status valid = validateChange(change); !valid.ok()) return valid;
  std::optional<std::size_t> target;
  for (std::size_t i = 0; i < text.recordCount() && !target; ++i) {
    if (text.record(i).key == change.key) target = i;
  }
  RecordLines lines;
  if (Status built = buildRecordLines(text, target, change, lines); !built.ok()) return built;
  return placeRecord(text, target, change.key, std::move(lines));
}

}  // namespace ravlon
