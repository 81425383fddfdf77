#include "settings/settings_file.h"

#include "base/console.h"
#include "base/files.h"
#include "base/run_log.h"
#include "base/run_state.h"
#include "base/shown_bytes.h"
#include "base/wipe.h"
#include "settings/blowfish.h"
#include "settings/settings_record.h"

namespace ravlon {

std::string readSetting(std::string_view section, std::string_view key, int32_t index,
                        const std::string& path, std::string_view settingsKey, bool* readable) {
  File file;
  const bool opened = openForReading(path, file) == FileStatus::kOk;
  if (readable != nullptr) *readable = opened;
  if (!opened) return std::string();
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

std::string readRunSetting(std::string_view key, const std::string& path, RunState& state,
                           RunLog& log, Console& console) {
  bool readable = true;
  std::string value = readSetting("", key, 0, path, state.settingsKey, &readable);
  if (!readable && !state.settingsUnreadable) {
    state.settingsUnreadable = true;
    // Path and folder as the system gives them, control bytes escaped; the
    // log line cut to its buffer, never inside an escape.
    const std::string directory = currentDirectory();
    auto text = [&](std::size_t limit) {
      std::string line;
      appendEscaped(line, "Einstellungsdatei ", limit);
      appendEscaped(line, path, limit);
      appendEscaped(line, " kann nicht gelesen werden (Arbeitsverzeichnis ", limit);
      appendEscaped(line, directory, limit);
      appendEscaped(line, ")", limit);
      return line;
    };
    console.print(text(std::string::npos) + "\n");
    log.writeLog(text(kLineBufferChars));
  }
  return value;
}

}  // namespace ravlon
