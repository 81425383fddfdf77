// Bytes from outside (a terminal's replies) as the log and the console show
// them: a control byte could forge a log line or drive the operator's
// terminal, so it is written as \xHH.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace ravlon {

// The bytes that are shown escaped, one flag a byte: every entry's and every
// reply's bytes are looked up here.
inline constexpr auto kControlBytes = [] {
  std::array<bool, 256> control{};
  for (int byte = 0; byte < 256; ++byte) {
    control[static_cast<std::size_t>(byte)] = byte < 0x20 || (byte >= 0x7F && byte <= 0x9F);
  }
  return control;
}();

// Returns true for the bytes that are shown escaped: below 0x20, 0x7F and the
// C1 controls 0x80 to 0x9F (0x9B starts an escape sequence). Latin-1 letters
// and signs pass.
inline bool isControlByte(unsigned char byte) {
  return kControlBytes[byte];
}

// Returns true when `text` holds a control byte (C0, DEL or C1): a name
// holding one could drive the operator's terminal from the row or the log.
bool hasControlCharacter(std::string_view text);

// Returns `bytes` with every control byte written as \xHH: how a text from
// outside the tool (a database value, a setting) is shown.
std::string escapedText(std::string_view bytes);

// Appends `bytes` to `line` with every control byte written as \xHH (upper
// case hex), stopping before the byte or escape that would make `line`
// longer than `limit` characters: never inside an escape.
void appendEscaped(std::string& line, std::string_view bytes,
                   std::size_t limit = std::string::npos);

// Returns the parts one after the other, each escaped like appendEscaped and
// cut together to `limit` characters, never inside an escape.
std::string escapedText(std::initializer_list<std::string_view> parts,
                        std::size_t limit = std::string::npos);

// Returns names as a German text lists them: "a", "a und b", "a, b und c".
std::string listedNames(const std::vector<std::string>& names);

// Writes `bytes` escaped like appendEscaped into `line`, which holds `used`
// characters and has room for `limit`; returns the line's new length.
std::size_t writeEscaped(char* line, std::size_t used, std::size_t limit, std::string_view bytes);

// Returns a reply as the console shows it: escaped, except a CR LF at its
// very end, which stays the line end it is.
std::string escapedReply(std::string_view reply);

}  // namespace ravlon
