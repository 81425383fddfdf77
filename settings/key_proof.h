// How the settings tool decides that the settings key is the key of a file.
// The cipher has no check of its own: a wrong key deciphers every value to
// some bytes, and a short value reads as text under a wrong key about one
// time in nine. A value that does not read as text may just as well come
// from another program, which writes tabs and cp1252 signs the tool refuses.
// So the key is judged on the records that prove it, and a record it does
// not read is another program's as long as the rest of the file proves it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"
#include "settings/settings_edit.h"

namespace ravlon {

// Returns the value of `record` deciphered under `key`, up to its first zero
// byte.
Secret decipheredValue(const SettingsRecord& record, std::string_view key);

// Returns the position of the first control character of `value` (C0, DEL
// or C1), or nothing. A value that is valid UTF-8 is read as UTF-8, any other
// as Latin-1 bytes.
std::optional<std::size_t> firstControlCharacter(std::string_view value);

// Returns true when the deciphered value is text: no control characters.
// `set` writes no other value.
bool isReadableValue(std::string_view value);

// What the records of a file say of a settings key.
struct KeyProof {
  // True when the key is taken as the file's key.
  bool proven = false;
  // The records (numbered from 0) whose values the key does not give as
  // text, in the order of the file.
  std::vector<std::size_t> unreadable;
};

// Returns what the records of `text` say of `key`. The key is proven when
// every record reads as text; otherwise
// - when the record that the load's lookup of DB_SYSTEM finds deciphers to
//   a system a driver exists for (which a wrong key gives about once in
//   10^11), at least half of the records must read as text: a file most of
//   whose records another key wrote is no file of this key;
// - when that record is not plain ASCII, as the load takes for a wrong key,
//   the key is not proven;
// - without such a record, at least three quarters of the records must read
//   as text (all of a file of up to three), so that a wrong key passes no
//   more often than it did when every record had to read, in a file of two.
KeyProof proveSettingsKey(const SettingsText& text, std::string_view key);

}  // namespace ravlon
