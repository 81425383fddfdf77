// The process set-up on POSIX.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "base/process.h"

namespace ravlon {

void openMissingStandardDescriptors() {
  // Going upwards matters: with every lower number already open, open returns fd itself.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is the one that is missing.
    const int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

bool preventCoreDumps() {
  const rlimit none{0, 0};
  // Kept in a variable so that prctl still runs when the limit cannot be set.
  const bool limited = ::setrlimit(RLIMIT_CORE, &none) == 0;
  return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && limited;
}

std::vector<std::string> environmentNames() {
  std::vector<std::string> names;
  // environ can be null, for instance after clearenv.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    // Without a "=" find gives npos, and the whole entry is taken as the name.
    names.emplace_back(text.substr(0, text.find('=')));
  }
  return names;
}

void removeEnvironmentVariable(const std::string& name) {
  ::unsetenv(name.c_str());
}

}  // namespace ravlon
