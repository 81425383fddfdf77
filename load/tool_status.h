// The tool's own status codes, beside the Oracle codes of the database
// (db/oracle_status.h, namespace ora) and the Windows Sockets numbers of the
// terminal (terminal/socket_errors.h, namespace wsa): the one table of them.
#pragma once

#include <cstdint>

namespace ravlon {

// The definition file defines no statement, no type or no name.
inline constexpr int32_t kNoDefinition = 3;
// A step ended because a list (of entries, values or terminal steps) could
// not grow for lack of memory.
inline constexpr int32_t kNoMemory = 4;
// The definition file holds a line, key, statement, type text, name text or
// list field over its limit; such input is refused, never cut.
inline constexpr int32_t kDefinitionTooLong = 5;
// The value query's row cannot become the values list unchanged: its joined
// text is over its limit, or a value would be split wrongly.
inline constexpr int32_t kValueRowUnfit = 6;
// Every command-line error, an unknown mode and entry lists of unequal length.
inline constexpr int32_t kParameterError = 91;
// An entry that is not sent because it could not be sent whole and as one
// line: too long, or holding a line break. It is recorded in the terminal's
// row like a refused reply.
inline constexpr int32_t kEntryRefused = 98;
// A reply that begins with a zero byte: logged as " 99keine Antwort" and
// recorded in the terminal's row like a reply code.
inline constexpr int32_t kEmptyReply = 99;

// Returns the process exit code for a status: its low 8 bits, or 255 when a
// non-zero status has low 8 bits of 0, so that a failure never exits 0; in
// the Windows build the status itself.
constexpr int exitCodeFor(int32_t status) {
#ifdef _WIN32
  // A Windows caller sees the whole 32-bit status.
  return static_cast<int>(status);
#else
  const int low = static_cast<int>(static_cast<uint32_t>(status) & 0xFFu);
  return (status != 0 && low == 0) ? 255 : low;
#endif
}

// Why splitFieldList gave up (field_list.h).
inline constexpr int32_t kSplitDone = 0;
inline constexpr int32_t kSplitFieldTooLong = 1;
inline constexpr int32_t kSplitNoMemory = 2;

}  // namespace ravlon
