#include "fleet/words/text.h"

#include <time.h>

#include <cstdio>

namespace ravlon::fleet {
namespace {

// Takes a Latin-1 byte or a decoded code point alike, since the C1 controls have the same values,
// 0x80 to 0x9F, in both.
bool isControl(uint32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

void appendHexEscape(std::string& out, unsigned char byte) {
  // Backslash, x, two digits and the closing zero fill the five chars exactly.
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02X", byte);
  out += text;
}

// Writes at most two bytes, so `c` must stay below 0x800; the callers pass single byte values. For
// 0xFC the bytes are 0xC0 | 3 = 0xC3 and 0x80 | 0x3C = 0xBC.
void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Returns the length of the UTF-8 sequence at the start of `text` and its
// code point, or 0 when it is no valid sequence.
std::size_t utf8Sequence(std::string_view text, uint32_t& code) {
  // The first byte is read without a length check, so `text` must not be empty. The cast keeps
  // bytes from 0x80 up from becoming negative where char is signed.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = b(0);
  std::size_t length = 0;
  // The smallest code point that needs this many bytes; a smaller result means an overlong form.
  uint32_t min = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, min = 0x80, code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, min = 0x800, code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which would otherwise read past the end of a sequence cut short.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (b(i) & 0x3F);
  }
  // Refuses overlong forms, values beyond Unicode and UTF-16 surrogates: C0 80 decodes to 0, below
  // its minimum of 0x80, and ED A0 80 decodes to 0xD800.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string latin1ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) appendUtf8(out, static_cast<unsigned char>(c));
  return out;
}

std::string nameAsUtf8(std::string_view name) {
  return isUtf8(name) ? std::string(name) : latin1ToUtf8(name);
}

std::string shownLatin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (isControl(byte)) {
      appendHexEscape(out, byte);
    } else {
      appendUtf8(out, byte);
    }
  }
  return out;
}

bool isUtf8(std::string_view text) {
  uint32_t code = 0;
  while (!text.empty()) {
    const std::size_t length = utf8Sequence(text, code);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string shownName(std::string_view name) {
  // Past this check utf8Sequence cannot return 0 below, so each round of the loop removes at least
  // one byte and ends.
  if (!isUtf8(name)) return shownLatin1(name);
  std::string out;
  uint32_t code = 0;
  while (!name.empty()) {
    const std::size_t length = utf8Sequence(name, code);
    if (isControl(code)) {
      // A C1 control is two bytes in UTF-8; each is shown.
      for (std::size_t i = 0; i < length; ++i) {
        appendHexEscape(out, static_cast<unsigned char>(name[i]));
      }
    } else {
      out.append(name.substr(0, length));
    }
    name.remove_prefix(length);
  }
  return out;
}

std::string jsonEscaped(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  uint32_t code = 0;
  while (!utf8.empty()) {
    std::size_t length = utf8Sequence(utf8, code);
    const bool valid = length != 0;
    if (!valid) {
      // Not UTF-8 after all: the byte stands for itself, as Latin-1.
      length = 1;
      code = static_cast<unsigned char>(utf8[0]);
    }
    // An invalid byte is 0x80 or above, since lower ones decode by themselves, so a quote or
    // backslash here is a real ASCII character.
    if (code == '"' || code == '\\') {
      out += '\\';
      out += static_cast<char>(code);
    } else if (isControl(code)) {
      char text[7];
      std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(code));
      out += text;
    } else if (valid) {
      out.append(utf8.substr(0, length));
    } else {
      appendUtf8(out, code);
    }
    utf8.remove_prefix(length);
  }
  return out;
}

std::string isoLocalTime(int64_t epochMillis) {
  const time_t seconds = static_cast<time_t>(epochMillis / 1000);
  tm local{};
  // A time that cannot be broken down gives an empty string.
  if (::localtime_r(&seconds, &local) == nullptr) return {};
  char text[96];
  const long offset = local.tm_gmtoff;
  // The sign is printed on its own, so hours and minutes come from the absolute value: -12600
  // seconds are 210 minutes, written -03:30.
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<int>(epochMillis % 1000), offset < 0 ? '-' : '+',
                minutes / 60, minutes % 60);
  return text;
}

namespace {

// Reads `count` decimal digits of `text` from `at` into `value`.
bool digitsAt(std::string_view text, std::size_t at, std::size_t count, int& value) {
  // Keeps the loop within `text`. After a false return `value` may hold a partial number and must
  // not be used.
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<int64_t> isoTimeMillis(std::string_view text) {
  // 2026-12-18T10:21:21.042+01:00
  if (text.size() != 29) return std::nullopt;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
  int offsetHours = 0, offsetMinutes = 0;
  // The fixed positions are all in range because the length was checked to be 29.
  const bool read =
      digitsAt(text, 0, 4, year) && text[4] == '-' && digitsAt(text, 5, 2, month) &&
      text[7] == '-' && digitsAt(text, 8, 2, day) && text[10] == 'T' &&
      digitsAt(text, 11, 2, hour) && text[13] == ':' && digitsAt(text, 14, 2, minute) &&
      text[16] == ':' && digitsAt(text, 17, 2, second) && text[19] == '.' &&
      digitsAt(text, 20, 3, millis) && (text[23] == '+' || text[23] == '-') &&
      digitsAt(text, 24, 2, offsetHours) && text[26] == ':' && digitsAt(text, 27, 2, offsetMinutes);
  // Second 60 is let through for a leap second; timegm carries it into the next minute.
  if (!read || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60 || offsetMinutes > 59) {
    return std::nullopt;
  }
  tm utc{};
  utc.tm_year = year - 1900;
  utc.tm_mon = month - 1;
  utc.tm_mday = day;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = second;
  const int64_t offset = (offsetHours * 60 + offsetMinutes) * 60 * (text[23] == '-' ? -1 : 1);
  // timegm takes the fields as UTC whatever the local zone, so the offset is subtracted: 10:21:21
  // at +01:00 less 3600 seconds is 09:21:21 UTC.
  const int64_t seconds = static_cast<int64_t>(::timegm(&utc)) - offset;
  return seconds * 1000 + millis;
}

std::optional<int64_t> secondsTextMillis(std::string_view text) {
  const std::size_t point = text.find('.');
  // Without a point `point` is npos, and substr then takes the whole text.
  const std::string_view whole = text.substr(0, point);
  const std::string_view part = point == text.npos ? "" : text.substr(point + 1);
  // Twelve digits at most keep the result, below 10^15, well inside int64_t. "1" is accepted but
  // "1." is not.
  if (whole.empty() || whole.size() > 12 || part.size() > 3 ||
      (point != text.npos && part.empty())) {
    return std::nullopt;
  }
  int64_t millis = 0;
  for (const char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    millis = millis * 10 + (c - '0');
  }
  int64_t fraction = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    // Missing decimals count as zeros, so the 5 of "12.5" becomes 500 and the result 12500.
    const char c = i < part.size() ? part[i] : '0';
    if (c < '0' || c > '9') return std::nullopt;
    fraction = fraction * 10 + (c - '0');
  }
  return millis * 1000 + fraction;
}

std::string rowTimeText(const std::optional<std::string>& stamp) {
  if (!stamp || stamp->empty()) return "an unknown time";
  const std::string& s = *stamp;
  // Exactly 14 digits are taken as a stamp; anything else goes out through shownLatin1, so its
  // control characters are escaped.
  bool digits = s.size() == 14;
  for (const char c : s) digits = digits && c >= '0' && c <= '9';
  if (!digits) return shownLatin1(s);
  return s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + " " + s.substr(8, 2) + ":" +
         s.substr(10, 2) + ":" + s.substr(12, 2);
}

std::string clockText(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  // Hours appear only from 3600 seconds on, and the minutes are then padded: 3725 gives 1:02:05,
  // while 65 gives 1:05.
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  }
  return text;
}

std::string durationText(int64_t millis) {
  if (millis < 0) millis = 0;
  char text[48];
  if (millis < 1000) {
    std::snprintf(text, sizeof text, "%lld ms", static_cast<long long>(millis));
  } else if (millis < 59950) {
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(millis) / 1000.0);
  } else if (millis < 3600000 - 500) {
    // Rounds to the nearest second before splitting, so the seconds never show as 60: 139200 gives
    // 139, which is 2 min 19 s. The limit above stops 500 ms short of the hour because 3599500
    // would round to 60 min 0 s.
    const long long seconds = (millis + 500) / 1000;
    std::snprintf(text, sizeof text, "%lld min %lld s", seconds / 60, seconds % 60);
  } else {
    // Rounds to the nearest minute: 3725000 plus 30000 gives 62 whole minutes, shown as 1 h 02
    // min.
    const long long minutes = (millis + 30000) / 60000;
    std::snprintf(text, sizeof text, "%lld h %02lld min", minutes / 60, minutes % 60);
  }
  return text;
}

std::string terminalCount(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " terminal" : " terminals");
}

}  // namespace ravlon::fleet
