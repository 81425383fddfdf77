#include "settings/settings_file.h"

#include "run/files.h"
#include "run/wipe.h"
#include "settings/blowfish.h"
#include "settings/settings_record.h"

namespace ravlon {

std::string readSetting(std::string_view section, std::string_view key, int32_t index,
                        const std::string& path, std::string_view settingsKey) {
  File file;
  if (openForReading(path, file) != FileStatus::kOk) return std::string();
  // A value runs to the end of the file's text: a CR there is its own.
  LineReader lines(file, LineReader::LastCr::kIsText);
  std::string line1;
  std::string line2;
  while (lines.next(line1) && lines.next(line2)) {
    SettingsRecord record = cutSettingsRecord(line1, line2);
    if (!recordMatches(record, section, key, index)) continue;
    std::string output;
    decipherText(record.value, output, settingsKey);
    std::string value = plainValue(output);
    // The deciphered bytes are a secret as well: clear them before they go.
    wipeSecret(output);
    return value;
  }
  return std::string();
}

}  // namespace ravlon
