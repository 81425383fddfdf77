#include "base/console.h"

#include <cstdio>

namespace ravlon {

void StdoutConsole::print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace ravlon
