#include "settings/key_proof.h"

#include <string>

#include "base/latin1.h"
#include "load/db_system.h"
#include "settings/blowfish.h"

namespace ravlon {

namespace {

constexpr const char* kDbSystemKey = "DB_SYSTEM";

// What the DB_SYSTEM record that the load finds says of a key.
enum class SystemEvidence {
  kNoRecord,  // no record answers the load's lookup of DB_SYSTEM
  kSystem,    // it names a system a driver exists for
  kText,      // plain ASCII, but no system
  kNoText,    // bytes the load takes for a wrong key
};

// Returns what the deciphered DB_SYSTEM value says of the key.
SystemEvidence systemEvidence(std::string_view dbSystem) {
  if (dbSystemOf(dbSystem) != DbSystem::kUnknown) return SystemEvidence::kSystem;
  return isDbSystemText(dbSystem) ? SystemEvidence::kText : SystemEvidence::kNoText;
}

}  // namespace

Secret decipheredValue(const SettingsRecord& record, std::string_view key) {
  return decipheredSecret(record.value, key);
}

std::optional<std::size_t> firstControlCharacter(std::string_view value) {
  // Valid UTF-8 is read as UTF-8, where a C1 control is C2 80..C2 9F; any
  // other text is read as Latin-1 bytes, where 80..9F are the C1 controls.
  const bool utf8 = isValidUtf8(value);
  for (std::size_t i = 0; i < value.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(value[i]);
    if (byte < 0x20 || byte == 0x7F) return i;
    if (utf8) {
      if (byte == 0xC2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) < 0xA0) {
        return i;
      }
    } else if (byte >= 0x80 && byte < 0xA0) {
      return i;
    }
  }
  return std::nullopt;
}

bool isReadableValue(std::string_view value) {
  return !firstControlCharacter(value);
}

KeyProof proveSettingsKey(const SettingsText& text, std::string_view key) {
  KeyProof proof;
  const std::size_t records = text.recordCount();
  const std::optional<std::size_t> dbSystem = recordFoundFor(text, kDbSystemKey);
  SystemEvidence evidence = SystemEvidence::kNoRecord;
  BlowfishKey expanded;  // wiped when it goes
  expanded.expand(key);
  for (std::size_t i = 0; i < records; ++i) {
    const Secret value = decipheredSecret(text.record(i).value, expanded);
    if (!isReadableValue(value.view())) proof.unreadable.push_back(i);
    if (dbSystem == i) evidence = systemEvidence(value.view());
  }
  if (proof.unreadable.empty()) {
    proof.proven = true;
    return proof;
  }
  const std::size_t readable = records - proof.unreadable.size();
  switch (evidence) {
    case SystemEvidence::kSystem:
      proof.proven = 2 * readable >= records;
      break;
    case SystemEvidence::kNoText:
      proof.proven = false;
      break;
    case SystemEvidence::kText:
    case SystemEvidence::kNoRecord:
      proof.proven = 4 * readable >= 3 * records;
      break;
  }
  return proof;
}

}  // namespace ravlon
