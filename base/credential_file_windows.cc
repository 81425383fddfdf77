#include "base/credential_file.h"

namespace ravlon {

bool isSystemdCredential(const Environment&, const File&) {
  return false;  // systemd's credentials exist on Linux alone
}

}  // namespace ravlon
