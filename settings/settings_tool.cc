#include "settings/settings_tool.h"

#include <optional>

#include "base/files.h"
#include "base/interrupt.h"
#include "base/replace_target.h"
#include "base/shown_bytes.h"
#include "settings/blowfish.h"
#include "settings/key_proof.h"
#include "settings/settings_edit.h"
#include "settings/settings_record.h"
#include "version.h"

namespace ravlon {

namespace {

// A settings file holds a handful of records; anything bigger is no such file.
constexpr std::size_t kFileSizeLimit = 1 << 20;
constexpr const char* kPasswordKey = "PASS";
constexpr const char* kMaskedValue = "**********";
// The lock beside the settings file that serializes its writers.
constexpr const char* kLockSuffix = ".lck";
// How often a file replaced under the tool's hands is resolved anew.
constexpr int kUnlockedAttempts = 10;

constexpr const char* kUsage =
    "usage: ravlon-settings encipher              (value on standard input)\n"
    "       ravlon-settings set FILE KEY [SECTION [INDEX]]   (value on standard input)\n"
    "       ravlon-settings list FILE\n"
    "       ravlon-settings --help | --version\n"
    "The settings key comes from RAVLON_SETTINGS_KEY or the file named by\n"
    "RAVLON_SETTINGS_KEY_FILE.\n";

// Returns 0 and the path of the settings file to work on: `given`, or the one
// file of its folder whose name differs from it in case only (so that `set`
// never makes a second file beside "MORVANE.INI"); the exit code and a
// message when two such files exist.
int matchPath(const std::string& given, std::string& path, std::ostream& err) {
  const NameMatch match = matchFileName(given);
  path = match.path;
  if (match.kind == NameMatch::Kind::kOtherCase) {
    err << "ravlon-settings: note: " << escapedText(given) << " does not exist; using "
        << escapedText(path) << "\n";
  } else if (match.kind == NameMatch::Kind::kAmbiguous) {
    err << "ravlon-settings: " << escapedText(given)
        << " does not exist, and several files differ from its name in case only:";
    // The names come from the folder: any byte may stand in them.
    for (const std::string& name : match.names) err << " " << escapedText(name);
    err << "; name one of them\n";
    return kToolFailed;
  }
  return kToolOk;
}

// Returns 0 and the settings key; the exit code and a message otherwise.
int readKey(const Environment& env, Secret& key, std::ostream& err) {
  SecretResult secret = readSecret(env, kSettingsKeyVariable);
  switch (secret.kind) {
    case SecretResult::Kind::kFound:
      key = std::move(secret.value);
      return kToolOk;
    case SecretResult::Kind::kRefusedFile:
      err << "ravlon-settings: " << secret.variable << " refused: " << secret.englishReason << "\n";
      return kToolKey;
    case SecretResult::Kind::kMissing:
      break;
  }
  err << "ravlon-settings: the settings key is not set; set " << kSettingsKeyVariable << " or "
      << kSettingsKeyVariable << "_FILE\n";
  return kToolKey;
}

// Returns 0 and the value read from the input; the exit code and a message otherwise.
int readValue(ValueInput& input, Secret& value, std::ostream& err) {
  Secret raw;
  if (!input.readInput(raw)) {
    // A signal ended the read: the caller says so.
    if (interruptSignal() != 0) return kToolFailed;
    err << "ravlon-settings: the value cannot be read from standard input\n";
    return kToolFailed;
  }
  const Status taken = valueFromInput(raw.view(), value);
  if (!taken.ok()) {
    err << "ravlon-settings: value refused: " << taken.reason() << "\n";
    return kToolFailed;
  }
  return kToolOk;
}

// Returns 0 and the records of the file; the exit code and a message otherwise.
int loadText(const std::string& path, bool mustExist, SettingsText& text, std::ostream& err) {
  std::string content;
  bool exists = false;
  if (const Status read = readSettingsFile(path, content, exists); !read.ok()) {
    err << "ravlon-settings: " << path << ": " << read.reason() << "\n";
    return kToolFailed;
  }
  if (!exists && mustExist) {
    err << "ravlon-settings: " << path << ": no such file\n";
    return kToolFailed;
  }
  text = splitSettingsText(content);
  return kToolOk;
}

void reportWrongKey(const std::string& path, const SettingsText& text, std::size_t i,
                    std::ostream& err) {
  err << "ravlon-settings: " << path << ": the settings key does not decipher record " << i + 1
      << " (key \"" << escapedText(text.record(i).key)
      << "\"); the key is wrong or the record was written with another one\n";
}

// Names record `i`, which the proven key does not read as text: another
// program wrote it, or another key did.
void noteForeignRecord(const SettingsText& text, std::size_t i, const char* whatBecomesOfIt,
                       std::ostream& err) {
  err << "ravlon-settings: note: record " << i + 1 << " (key \"" << escapedText(text.record(i).key)
      << "\") does not read as text under the settings key, which the other records prove "
         "right: another program or another key wrote it; "
      << whatBecomesOfIt << "\n";
}

int encipherCommand(const std::vector<std::string>& args, const Environment& env, ValueInput& input,
                    std::ostream& out, std::ostream& err) {
  if (args.size() != 1) {
    err << kUsage;
    return kToolUsage;
  }
  Secret key;
  if (int code = readKey(env, key, err); code != kToolOk) return code;
  Secret value;
  int code = readValue(input, value, err);
  if (code == kToolOk) out << encipherText(value.view(), key.view()) << "\n";
  return code;
}

// Returns the index argument read strictly as a decimal number, or nothing.
std::optional<int32_t> indexArgument(const std::string& text) {
  // Counts the characters after an optional minus sign; the search below starts at the first of
  // them. "-12" has size 3 and 2 digits, so it is searched from position 1, while "", "-", "1x"
  // and "+5" all give nothing.
  std::size_t digits = text.size() - (!text.empty() && text[0] == '-' ? 1 : 0);
  if (digits == 0 || text.size() > kSettingsIndexLimit ||
      text.find_first_not_of("0123456789", text.size() - digits) != std::string::npos) {
    return std::nullopt;
  }
  // The length check lets 11 characters through, enough for "-2147483648", but also for
  // "99999999999", which readIndexField then turns down as outside the 32-bit range.
  return readIndexField(text);
}

// Returns 0 with `path` resolved to the file a change is to replace; the
// exit code and a message otherwise (a link that is not followed says why).
int resolveTarget(const std::string& path, ReplaceTarget& target, std::ostream& err) {
  const Status resolved = target.resolve(path);
  if (resolved.ok()) return kToolOk;
  err << "ravlon-settings: " << path << ": file refused: " << resolved.reason() << "\n";
  return kToolFailed;
}

// Returns 0 with the records of the resolved file, which must read as a
// settings file and prove the key, and in `foreign` (when given) the records
// the key does not read; the exit code and a message otherwise. With
// `replaced` given, a file replaced since it was resolved sets it and gives
// no message.
int loadRecords(const std::string& path, ReplaceTarget& target, std::string_view key,
                SettingsText& text, std::ostream& err, bool* replaced = nullptr,
                std::vector<std::size_t>* foreign = nullptr) {
  std::string content;
  const Status read = target.read(kFileSizeLimit, content);
  if (!read.ok()) {
    if (read.file() == FileStatus::kRefused && replaced != nullptr) {
      *replaced = true;
      return kToolFailed;
    }
    err << "ravlon-settings: " << path << ": "
        << (read.file() == FileStatus::kRefused ? "file refused: " : "") << read.reason() << "\n";
    return kToolFailed;
  }
  text = splitSettingsText(content);
  if (const Status records = readsAsSettingsRecords(text); !records.ok()) {
    err << "ravlon-settings: " << path << ": file refused: " << records.reason()
        << "; it is no settings file and stays as it is\n";
    return kToolFailed;
  }
  const KeyProof proof = proveSettingsKey(text, key);
  if (!proof.proven) {
    reportWrongKey(path, text, proof.unreadable.front(), err);
    return kToolKey;
  }
  if (foreign != nullptr) *foreign = proof.unreadable;
  return kToolOk;
}

// Returns 0 with `lock` held on the lock file beside the file that `target`
// resolves to, and `target` resolved anew once the lock is taken: a path
// changed to lead elsewhere while the lock was awaited is followed to its
// new file and that one is locked instead. The exit code and a message
// otherwise.
int lockTarget(const std::string& path, ReplaceTarget& target, File& lock, std::ostream& err) {
  for (int attempt = 0; attempt < kUnlockedAttempts; ++attempt) {
    if (const Status opened = target.openLock(lock); !opened.ok()) {
      err << "ravlon-settings: " << target.path() << kLockSuffix
          << ": cannot lock: " << opened.reason() << "\n";
      return kToolFailed;
    }
    if (!lock.lockExclusive(-1)) {
      // A signal ended the wait for the lock: nothing was begun.
      if (interruptSignal() != 0) return kToolFailed;
      err << "ravlon-settings: " << target.path() << kLockSuffix
          << ": cannot lock: " << lastFileError() << "\n";
      return kToolFailed;
    }
    ReplaceTarget again;
    if (int code = resolveTarget(path, again, err); code != kToolOk) return code;
    const bool locked = again.samePlace(target);
    // The file as it is now, after the changes made while the lock was awaited.
    target = std::move(again);
    if (locked) return kToolOk;
    lock.close();
  }
  err << "ravlon-settings: " << path << ": file refused: the path keeps leading elsewhere\n";
  return kToolFailed;
}

int setCommand(const std::vector<std::string>& args, const Environment& env, ValueInput& input,
               std::ostream& out, std::ostream& err) {
  if (args.size() < 3 || args.size() > 5) {
    err << kUsage;
    return kToolUsage;
  }
  std::string path;
  if (int code = matchPath(args[1], path, err); code != kToolOk) return code;
  SettingsChange change;
  change.key = args[2];
  if (args.size() > 3) change.section = args[3];
  if (args.size() > 4) {
    change.index = indexArgument(args[4]);
    if (!change.index) {
      err << "ravlon-settings: the index must be a whole number: " << args[4] << "\n";
      return kToolUsage;
    }
  }
  Secret key;
  if (int code = readKey(env, key, err); code != kToolOk) return code;
  ReplaceTarget target;
  SettingsText text;
  // A file refused or a wrong key is found before the value is asked for.
  // Until the lock is held another change may replace the file after it was
  // resolved: it is then resolved anew.
  for (int attempt = 1;; ++attempt) {
    if (int code = resolveTarget(path, target, err); code != kToolOk) return code;
    bool replaced = false;
    const int code = loadRecords(path, target, key.view(), text, err,
                                 attempt < kUnlockedAttempts ? &replaced : nullptr);
    if (code == kToolOk) break;
    if (!replaced) return code;
  }
  Secret value;
  if (int code = readValue(input, value, err); code != kToolOk) return code;
  change.cipherText = encipherText(value.view(), key.view());
  value.clear();

  File lock;
  if (int code = lockTarget(path, target, lock, err); code != kToolOk) return code;
  // What an interrupted change left behind goes before the next one is made.
  target.removeLeftovers();

  std::vector<std::size_t> foreign;
  if (int code = loadRecords(path, target, key.view(), text, err, nullptr, &foreign);
      code != kToolOk) {
    return code;
  }
  key.clear();

  const SettingsText before = text;
  if (const Status applied = applySettingsChange(text, change); !applied.ok()) {
    err << "ravlon-settings: " << path << ": record refused: " << applied.reason() << "\n";
    return kToolFailed;
  }
  // Records keep their numbers: a new record goes behind the last one.
  for (std::size_t i : foreign) {
    const bool kept = text.lines[2 * i].text == before.lines[2 * i].text &&
                      text.lines[2 * i + 1].text == before.lines[2 * i + 1].text;
    if (kept) noteForeignRecord(before, i, "it stays as it is", err);
  }
  // A signal that came so far stops the change before it begins; once the
  // file is being replaced, the change is finished.
  if (interruptSignal() != 0) return kToolFailed;
  if (const Status replaced = target.replace(text.join()); !replaced.ok()) {
    err << "ravlon-settings: " << path << ": "
        << (replaced.file() == FileStatus::kRefused ? "file refused: " : "") << replaced.reason()
        << "\n";
    return kToolFailed;
  }
  out << "ravlon-settings: " << change.key << " written to " << path << "\n";
  return kToolOk;
}

int listCommand(const std::vector<std::string>& args, const Environment& env, std::ostream& out,
                std::ostream& err) {
  if (args.size() != 2) {
    err << kUsage;
    return kToolUsage;
  }
  std::string path;
  if (int code = matchPath(args[1], path, err); code != kToolOk) return code;
  Secret key;
  if (int code = readKey(env, key, err); code != kToolOk) return code;
  SettingsText text;
  if (int code = loadText(path, true, text, err); code != kToolOk) return code;

  const KeyProof proof = proveSettingsKey(text, key.view());
  out << "SECTION\tINDEX\tKEY\tVALUE\n";
  for (std::size_t i = 0; i < text.recordCount(); ++i) {
    SettingsRecord record = text.record(i);
    const Secret value = decipheredValue(record, key.view());
    const bool readable = isReadableValue(value.view());
    // Section and key are the file's text, shown like its values.
    out << escapedText(record.section) << "\t"
        << (record.index ? std::to_string(*record.index) : "?") << "\t" << escapedText(record.key)
        << "\t";
    if (!readable && !proof.proven) {
      out << "(not readable with this key)";
    } else if (record.key == kPasswordKey) {
      out << kMaskedValue;
    } else if (readable) {
      out << value.view();
    } else {
      // Another program's value (a tab, a cp1252 sign) with its controls escaped.
      out << Secret::adopt(escapedText(value.view())).view();
    }
    if (!readable && proof.proven) {
      noteForeignRecord(text, i,
                        record.key == kPasswordKey ? "it is listed masked"
                                                   : "it is listed with control bytes as \\xHH",
                        err);
    }
    out << "\n";
    if (record.section.empty() || (record.index && *record.index == 0)) {
      err << "ravlon-settings: note: record " << i + 1
          << " has an empty section or index 0; the load tool takes it for every key it "
             "looks up that no record before it holds\n";
    }
  }
  key.clear();
  if (text.lines.size() % 2 != 0) {
    err << "ravlon-settings: note: the last line of " << path
        << " is no whole record and is ignored\n";
  }
  if (!proof.proven) {
    reportWrongKey(path, text, proof.unreadable.front(), err);
    return kToolKey;
  }
  return kToolOk;
}

}  // namespace

Status valueFromInput(std::string_view input, Secret& value) {
  value.clear();
  if (input.empty()) {
    return Status::failed("standard input is empty (an empty value is an empty line)");
  }
  std::string_view line = input;
  if (line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.find_first_of(std::string_view("\r\n", 2)) != std::string_view::npos) {
    return Status::failed("standard input holds more than one line");
  }
  if (line.find('\0') != std::string_view::npos) {
    return Status::failed("the value holds a zero byte");
  }
  if (line.size() > kSettingsValueLimit) {
    return Status::failed("the value is longer than " + std::to_string(kSettingsValueLimit) +
                          " characters");
  }
  if (auto at = firstControlCharacter(line)) {
    return Status::failed(
        "the value holds a control character at byte " + std::to_string(*at + 1) +
        "; a value of control characters could not be told from one deciphered with a "
        "wrong key");
  }
  value.assign(line);
  return Status::done();
}

Status readSettingsFile(const std::string& path, std::string& content, bool& exists) {
  exists = false;
  const FileStatus status = readWhole(path, kFileSizeLimit, content);
  switch (status) {
    case FileStatus::kOk:
      exists = true;
      return Status::done();
    case FileStatus::kMissing:
      content.clear();
      return Status::done();
    case FileStatus::kNotRegular:
      content.clear();
      return Status::fileFailed(status, "not a regular file");
    case FileStatus::kTooBig:
      content.clear();
      return Status::fileFailed(status, "file too big for a settings file");
    default:
      content.clear();
      return Status::fileFailed(status, lastFileError());
  }
}

int runSettingsTool(const std::vector<std::string>& args, const Environment& env, ValueInput& input,
                    std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << kUsage;
    return kToolUsage;
  }
  if (args[0] == "--help" || args[0] == "-h") {
    out << kUsage;  // asked for: the usage is the answer, not an error
    return kToolOk;
  }
  if (args[0] == "--version") {
    out << "ravlon-settings (ravlon-load) " << kVersion << "\n";
    return kToolOk;
  }
  if (args[0] == "encipher") return encipherCommand(args, env, input, out, err);
  if (args[0] == "set") return setCommand(args, env, input, out, err);
  if (args[0] == "list") return listCommand(args, env, out, err);
  err << kUsage;
  return kToolUsage;
}

}  // namespace ravlon
