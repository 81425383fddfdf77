#include "settings/settings_file.h"

#include <fstream>

#include "settings/blowfish.h"
#include "settings/settings_record.h"

namespace ravlon {

namespace {

// Reads the next whole line, whatever its length, without its line end (LF,
// or CR LF). Returns false at the end of the file.
bool readLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r' && !in.eof()) line.pop_back();
  return true;
}

}  // namespace

std::string readSetting(std::string_view section, std::string_view key, int32_t index,
                        const std::string& path, std::string_view settingsKey) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::string line1;
  std::string line2;
  while (readLine(in, line1) && readLine(in, line2)) {
    SettingsRecord record = cutSettingsRecord(line1, line2);
    if (!recordMatches(record, section, key, index)) continue;
    std::string output;
    decipherText(record.value, output, settingsKey);
    std::string value = plainValue(output);
    // The deciphered bytes are a secret as well: clear them before they go.
    for (volatile char& c : output) c = 0;
    return value;
  }
  return std::string();
}

}  // namespace ravlon
