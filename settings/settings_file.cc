#include "settings/settings_file.h"

#include "base/console.h"
#include "base/files.h"
#include "base/shown_bytes.h"
#include "load/run_log.h"
#include "load/run_state.h"
#include "settings/blowfish.h"
#include "settings/settings_record.h"

namespace ravlon {

Status lookUpSetting(std::string_view section, std::string_view key, int32_t index,
                     const std::string& path, std::string_view settingsKey, Secret& value) {
  value.clear();
  File file;
  if (const FileStatus opened = openForReading(path, file); opened != FileStatus::kOk) {
    return Status::fileFailed(opened, "cannot read the settings file " + path);
  }
  // A value runs to the end of the file's text: a CR there is its own.
  LineReader lines(file, LineReader::LastCr::kIsText);
  std::string line1;
  std::string line2;
  while (lines.next(line1) && lines.next(line2)) {
    SettingsRecord record = cutSettingsRecord(line1, line2);
    if (!recordMatches(record, section, key, index)) continue;
    value = decipheredSecret(record.value, settingsKey);
    return Status::done();
  }
  return Status::done();
}

Secret readSetting(std::string_view section, std::string_view key, int32_t index,
                   const std::string& path, std::string_view settingsKey) {
  Secret value;
  // An unreadable file reads as one without the record.
  static_cast<void>(lookUpSetting(section, key, index, path, settingsKey, value));
  return value;
}

namespace {

// Returns the path of the settings file the run reads: `path`, or the one
// file of its folder whose name differs from it in case only (said on the
// verbose console); empty after reporting two such files.
std::string matchedSettingsFile(const std::string& path, RunState& state, RunLog& log,
                                Console& console) {
  const NameMatch match = matchFileName(path);
  if (match.kind == NameMatch::Kind::kOtherCase && state.verbose) {
    console.print(
        escapedText({"Einstellungsdatei ", path, " nicht vorhanden, verwende ", match.path}) +
        "\n");
  }
  if (match.kind != NameMatch::Kind::kAmbiguous) return match.path;
  state.settingsUnreadable = true;
  const std::string names = listedNames(match.names);
  const std::string directory = currentDirectory();
  console.print(escapedText({"Einstellungsdatei ", path, " nicht eindeutig: ", names,
                             " (Arbeitsverzeichnis ", directory, ")"}) +
                "\n");
  log.writeLog(escapedText(
      {"Einstellungsdatei ", path, " mehrdeutig: ", names, ", Arbeitsverzeichnis ", directory},
      kLineBufferChars));
  return std::string();
}

}  // namespace

Secret readRunSetting(std::string_view key, const std::string& path, RunState& state, RunLog& log,
                      Console& console) {
  if (state.settingsFile.empty() && !state.settingsUnreadable) {
    state.settingsFile = matchedSettingsFile(path, state, log, console);
  }
  if (state.settingsFile.empty()) return Secret();
  Secret value;
  const Status read =
      lookUpSetting("", key, 0, state.settingsFile, state.settingsKey.view(), value);
  if (!read.ok() && !state.settingsUnreadable) {
    state.settingsUnreadable = true;
    // Path and folder as the system gives them, control bytes escaped; the
    // log line cut to its buffer, never inside an escape.
    const std::string directory = currentDirectory();
    auto text = [&](std::size_t limit) {
      return escapedText({"Einstellungsdatei ", path,
                          " kann nicht gelesen werden (Arbeitsverzeichnis ", directory, ")"},
                         limit);
    };
    console.print(text(std::string::npos) + "\n");
    log.writeLog(text(kLineBufferChars));
  }
  return value;
}

}  // namespace ravlon
