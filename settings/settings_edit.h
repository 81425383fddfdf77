// Changes to the text of an installation settings file: its lines split with
// their line ends kept, so that a record can be replaced or added while every
// other byte of the file stays as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "settings/settings_record.h"

namespace ravlon {

// The section written when the administrator names none.
inline constexpr const char* kDefaultSettingsSection = "RAVLON";

// One line of the file and the line end that followed it ("\r\n", "\n" or
// nothing for a last line without one).
struct SettingsLine {
  std::string text;
  std::string end;
};

// The file as a sequence of records plus a single line left over at its end
// (which no reader takes as a record).
struct SettingsText {
  std::vector<SettingsLine> lines;

  // Returns the number of whole records.
  std::size_t recordCount() const { return lines.size() / 2; }
  // Returns record `i` cut into its fields.
  SettingsRecord record(std::size_t i) const;
  // Returns the file's bytes.
  std::string join() const;
};

// Returns the file's content split into lines; a bare LF and CR LF both end a line.
SettingsText splitSettingsText(std::string_view content);

// Returns done when `text` reads as settings records, so that a change may
// rewrite it: every record's line 2 holds index ";" key ";" value with a
// value of hexadecimal digits in whole 16-digit groups, and a line left
// over at the end holds nothing but blanks. An empty file does. Otherwise
// fails naming the first line that does not.
Status readsAsSettingsRecords(const SettingsText& text);

// What a change of one record is to write. `section` and `index` are empty
// when the administrator names none.
struct SettingsChange {
  std::string key;
  std::optional<std::string> section;
  std::optional<int32_t> index;
  std::string cipherText;  // the value, enciphered
};

// Returns done and changes `text` so that the first record of `change.key`
// holds the new value (or a new record does, added behind the last record);
// fails with the reason and `text` unchanged otherwise. A record written
// keeps its other fields of line 1, gets a non-empty section and an index
// other than 0, and must be the one the load tool's lookup of its key finds.
Status applySettingsChange(SettingsText& text, const SettingsChange& change);

// Returns the smallest index above 0 that no record of `text` holds.
int32_t nextFreeIndex(const SettingsText& text);

// Returns the number of the first record that matches the load tool's lookup
// of `key` (empty section, index 0), or nothing when none does.
std::optional<std::size_t> recordFoundFor(const SettingsText& text, std::string_view key);

}  // namespace ravlon
