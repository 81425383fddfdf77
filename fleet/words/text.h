// Texts of the fleet for people and programs: UTF-8, control characters
// escaped, times in ISO 8601.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ravlon::fleet {

// Returns `text`, single-byte Latin-1, as UTF-8.
std::string latin1ToUtf8(std::string_view text);

// Returns `text`, single-byte Latin-1, as UTF-8 with every control character
// (below 0x20, 0x7F and 0x80 to 0x9F) written as \xHH.
std::string shownLatin1(std::string_view text);

// Returns true when `text` is valid UTF-8 (RFC 3629).
bool isUtf8(std::string_view text);

// Returns a terminal name as UTF-8: as it is when it is valid UTF-8,
// otherwise converted from Latin-1.
std::string nameAsUtf8(std::string_view name);

// Returns a terminal name for display: nameAsUtf8, control characters
// written as \xHH.
std::string shownName(std::string_view name);

// Returns valid UTF-8 `utf8` as the contents of a JSON string (without the
// quotes): quote and backslash escaped, every control character (C0, DEL
// and C1) as \u00XX.
std::string jsonEscaped(std::string_view utf8);

// Returns the local time of `epochMillis` in ISO 8601 with milliseconds and
// its offset, "2026-12-18T10:21:21.042+01:00".
std::string isoLocalTime(int64_t epochMillis);

// Returns the milliseconds since the epoch of a time as isoLocalTime writes
// it; nothing for any other text.
std::optional<int64_t> isoTimeMillis(std::string_view text);

// Returns the milliseconds of a number of seconds with at most three
// decimals ("1.234"), as the report writes durations; nothing otherwise.
std::optional<int64_t> secondsTextMillis(std::string_view text);

// Returns a time stamp of a terminal's row ("20261218102121") as
// "2026-12-18 10:21:21"; another text shown as it stands, control
// characters escaped; "an unknown time" for none.
std::string rowTimeText(const std::optional<std::string>& stamp);

// Returns a duration as "1:02:03", "2:03" or "0:05".
std::string clockText(int64_t seconds);

// Returns a duration as people write it: "29 ms" below a second, "1.2 s"
// below a minute, "2 min 19 s" below an hour, "1 h 02 min" from then on.
std::string durationText(int64_t millis);

// Returns "1 terminal" or "N terminals".
std::string terminalCount(std::size_t count);

}  // namespace ravlon::fleet
