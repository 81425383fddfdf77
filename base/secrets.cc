/*
 * Looks a secret up in an environment: the variable's own value wins, and only when it is unset or
 * empty is the file named by a second variable tried. With neither set, or an empty first line in
 * the file, the secret is missing. A named file that cannot be accepted is refused instead, so a
 * caller can tell the two apart.
 */
#include "base/secrets.h"

#include <cstdlib>

#include "base/credential_file.h"
#include "base/files.h"

namespace ravlon {

std::optional<std::string> ProcessEnvironment::get(const std::string& name) const {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

namespace {

// A secret file holds one line; anything longer than this is no secret file.
constexpr std::size_t kSecretFileLimit = 4096;

SecretResult refused(const std::string& variable, std::string reason, std::string englishReason) {
  SecretResult result;
  result.kind = SecretResult::Kind::kRefusedFile;
  result.variable = variable;
  result.reason = std::move(reason);
  result.englishReason = std::move(englishReason);
  return result;
}

}  // namespace

SecretResult readSecret(const Environment& env, const std::string& variable) {
  SecretResult result;
  result.variable = variable;
  if (auto direct = env.get(variable); direct && !direct->empty()) {
    result.kind = SecretResult::Kind::kFound;
    result.value = Secret::adopt(*direct);
    return result;
  }
  const std::string fileVariable = variable + "_FILE";
  auto path = env.get(fileVariable);
  if (!path || path->empty()) return result;

  File file;
  const FileStatus opened = openForReading(*path, file);
  if (opened == FileStatus::kNotRegular)
    return refused(fileVariable, "keine regul\xE4re Datei", "not a regular file");
  if (opened != FileStatus::kOk)
    return refused(fileVariable, "Datei kann nicht gelesen werden", "the file cannot be read");
  // Asked of the opened file before its first byte is read; the credential test runs only when the
  // mode is too open.
  if (file.openToOthers() && !isSystemdCredential(env, file)) {
    return refused(fileVariable, "Datei ist f\xFCr Gruppe oder andere zug\xE4nglich",
                   "the file is open to group or others");
  }
  // Read straight into the secret's own block: one byte past the limit tells
  // a file that is too large.
  Secret content;
  content.resize(kSecretFileLimit + 1);
  std::size_t got = 0;
  // One read may bring fewer bytes than asked for, so the loop goes on until the block is full or
  // nothing more comes.
  while (got < content.size()) {
    const int64_t n = file.read(content.data() + got, content.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  content.resize(got);
  file.close();
  // The cut precedes the size check, so only the first line counts: 5000 bytes with a line end at
  // offset 20 give 20 characters, while 4097 bytes without one are refused.
  const std::size_t end = content.view().find_first_of("\r\n");
  if (end != std::string_view::npos) content.resize(end);
  if (content.size() > kSecretFileLimit)
    return refused(fileVariable, "Datei ist zu gro\xDF", "the file is too large");
  if (content.empty()) return result;
  result.kind = SecretResult::Kind::kFound;
  result.value = std::move(content);
  return result;
}

}  // namespace ravlon
