/*
 * Reads environment variables and, outside Windows, looks up a secret: first in the named
 * variable, then in the file whose path stands in the variable with _FILE appended. The outcome is
 * a value, a refusal with a German reason, or the untouched default kind when neither source holds
 * anything.
 */
#include "run/secrets.h"

// The Windows build reads secret files in secrets_windows.cc.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>

namespace ravlon {

std::optional<std::string> ProcessEnvironment::get(const std::string& name) const {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

#ifndef _WIN32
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
  // An empty variable counts as unset, so the lookup goes on to the file.
  if (auto direct = env.get(variable); direct && !direct->empty()) {
    result.kind = SecretResult::Kind::kFound;
    result.value = std::move(*direct);
    return result;
  }
  const std::string fileVariable = variable + "_FILE";
  auto path = env.get(fileVariable);
  if (!path || path->empty()) return result;

  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer. The checks below use the
  // descriptor, not the path, so the file checked is the file read.
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return refused(fileVariable, "Datei kann nicht gelesen werden");
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return refused(fileVariable, "keine regul\xE4re Datei");
  }
  // One permission bit for group or others is enough to refuse: mode 0600 passes, 0640 does not.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    ::close(fd);
    return refused(fileVariable, "Datei ist f\xFCr Gruppe oder andere zug\xE4nglich");
  }
  std::string content;
  char chunk[512];
  // Stops once more than 4096 bytes are held, at most 4096 + 512 = 4608.
  while (content.size() <= kSecretFileLimit) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Cut before the size check, so the limit applies to the first line and not to what follows it.
  std::size_t end = content.find_first_of("\r\n");
  if (end != std::string::npos) content.resize(end);
  if (content.size() > kSecretFileLimit) return refused(fileVariable, "Datei ist zu gro\xDF");
  if (content.empty()) return result;
  result.kind = SecretResult::Kind::kFound;
  result.value = std::move(content);
  return result;
}

#endif

}  // namespace ravlon
