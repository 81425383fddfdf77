// The installation's secrets: the key of the settings file and the terminal's
// login password. They come from the environment or from files named there.
#pragma once

#include <optional>
#include <string>

#include "base/secret.h"

namespace ravlon {

// Reads the process environment; tests substitute a map.
class Environment {
 public:
  virtual ~Environment() = default;
  // Returns the value of the variable, or nothing when it is not set.
  virtual std::optional<std::string> get(const std::string& name) const = 0;
};

class ProcessEnvironment : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override;
};

inline constexpr const char* kSettingsKeyVariable = "RAVLON_SETTINGS_KEY";
inline constexpr const char* kTerminalPasswordVariable = "RAVLON_TERMINAL_PASSWORD";

// Outcome of reading one secret.
struct SecretResult {
  enum class Kind { kFound, kMissing, kRefusedFile };
  Kind kind = Kind::kMissing;
  Secret value;               // the secret when found; never shown
  std::string variable;       // the variable whose setting is missing or refused
  std::string reason;         // why a file was refused (German, Latin-1)
  std::string englishReason;  // the same in English, for the administrator's tools
};

// Returns the secret named by `variable`: its value, or else the first line
// of the file named by `variable` + "_FILE". The file must be a regular file
// without any permission bit for group or others, or a credential of systemd
// (see credential_file.h).
SecretResult readSecret(const Environment& env, const std::string& variable);

}  // namespace ravlon
