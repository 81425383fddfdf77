// The fields of one record of the installation settings file: line 1 holds
// the section as its second ";"-field, line 2 holds index ";" key ";" value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ravlon {

// The limits of the format (characters before the line end, field lengths).
inline constexpr std::size_t kSettingsLine1Limit = 198;
inline constexpr std::size_t kSettingsLine2Limit = 398;
inline constexpr std::size_t kSettingsFieldLimit = 200;
inline constexpr std::size_t kSettingsIndexLimit = 11;
// The longest value whose enciphered text fits the value field.
inline constexpr std::size_t kSettingsValueLimit = 96;

struct SettingsRecord {
  std::string section;
  // The index as it reads; nothing when it lies outside the 32-bit range,
  // so that such a record matches no index.
  std::optional<int32_t> index;
  std::string indexText;
  std::string key;
  std::string value;  // enciphered, exactly as it stands
};

// Returns the record cut from its two lines (without their line ends). Fields
// are taken whole, whatever their length; nothing is trimmed.
SettingsRecord cutSettingsRecord(std::string_view line1, std::string_view line2);

// Returns the index field read as a signed decimal number: blanks and tabs at
// its start skipped, one sign, digits up to the first non-digit, 0 without
// digits; nothing when the number lies outside the 32-bit range.
std::optional<int32_t> readIndexField(std::string_view text);

// Returns true when the record's section, key or index equals the one asked
// for; one of the three is enough.
bool recordMatches(const SettingsRecord& record, std::string_view section, std::string_view key,
                   int32_t index);

}  // namespace ravlon
