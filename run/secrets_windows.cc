// Secrets in the Windows build: the variable, or the first line of the file
// it names, which must be a regular disk file of the running user that no
// other account but SYSTEM and the administrators may open.
#include "run/secrets.h"
#include "run/windows_file.h"

namespace ravlon {

namespace {

// A secret file holds one line; anything longer than this is no secret file.
constexpr std::size_t kSecretFileLimit = 4096;

SecretResult refused(const std::string& variable, std::string reason) {
  SecretResult result;
  result.kind = SecretResult::Kind::kRefusedFile;
  result.variable = variable;
  result.reason = std::move(reason);
  return result;
}

}  // namespace

SecretResult readSecret(const Environment& env, const std::string& variable) {
  SecretResult result;
  result.variable = variable;
  if (auto direct = env.get(variable); direct && !direct->empty()) {
    result.kind = SecretResult::Kind::kFound;
    result.value = std::move(*direct);
    return result;
  }
  const std::string fileVariable = variable + "_FILE";
  auto path = env.get(fileVariable);
  if (!path || path->empty()) return result;

  win32::FileHandle file;
  switch (win32::openRegular(*path, GENERIC_READ | READ_CONTROL, OPEN_EXISTING, file)) {
    case win32::OpenStatus::kOpened:
      break;
    case win32::OpenStatus::kNotRegular:
      return refused(fileVariable, "keine regul\xE4re Datei");
    default:
      return refused(fileVariable, "Datei kann nicht gelesen werden");
  }
  if (std::string problem = win32::ownerOnlyProblem(file.get()); !problem.empty()) {
    return refused(fileVariable, std::move(problem));
  }
  std::string content;
  if (!win32::readAll(file.get(), kSecretFileLimit, content)) {
    return refused(fileVariable, "Datei kann nicht gelesen werden");
  }
  const std::size_t end = content.find_first_of("\r\n");
  if (end != std::string::npos) content.resize(end);
  if (content.size() > kSecretFileLimit) return refused(fileVariable, "Datei ist zu gro\xDF");
  if (content.empty()) return result;
  result.kind = SecretResult::Kind::kFound;
  result.value = std::move(content);
  return result;
}

}  // namespace ravlon
