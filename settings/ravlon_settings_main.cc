// ravlon-settings: writes and lists the installation settings file.
#ifndef _WIN32
#include <termios.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "run/secrets.h"
#include "settings/settings_tool.h"

#ifdef _WIN32
#include "settings/console_input_windows.h"
namespace {
using StdinValueInput = ravlon::ConsoleValueInput;
}  // namespace
#else
namespace {

// Standard input holds one value line; more than this is no value.
constexpr std::size_t kInputLimit = 64 * 1024;

// Reads the value from standard input; at a terminal it asks for it and
// keeps it from being echoed.
class StdinValueInput : public ravlon::ValueInput {
 public:
  bool readInput(std::string& input) override {
    input.clear();
    termios saved{};
    bool terminal = ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
      std::fputs("Value: ", stderr);
      std::fflush(stderr);
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    bool ok = true;
    char chunk[4096];
    while (input.size() <= kInputLimit) {
      ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      input.append(chunk, static_cast<std::size_t>(n));
      // At a terminal the value ends with the first line.
      if (terminal && input.find('\n') != std::string::npos) break;
    }
    if (terminal) {
      ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
      std::fputs("\n", stderr);
    }
    return ok && input.size() <= kInputLimit;
  }
};

}  // namespace
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  StdinValueInput input;
  int code =
      ravlon::runSettingsTool(args, ravlon::ProcessEnvironment(), input, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
