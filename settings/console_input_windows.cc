#include "settings/console_input_windows.h"

#include "run/windows_file.h"

namespace ravlon {

namespace {

// Standard input holds one value line; more than this is no value.
constexpr std::size_t kInputLimit = 64 * 1024;

}  // namespace

bool ConsoleValueInput::readInput(std::string& input) {
  input.clear();
  bool ok = true;
  if (win32::readConsoleWithoutEcho("Value: ", input, ok)) return ok && input.size() <= kInputLimit;
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  char chunk[4096];
  while (input.size() <= kInputLimit) {
    DWORD got = 0;
    if (!::ReadFile(in, chunk, sizeof chunk, &got, nullptr)) {
      // A closed pipe ends the input like an end of file.
      ok = ::GetLastError() == ERROR_BROKEN_PIPE;
      break;
    }
    if (got == 0) break;
    input.append(chunk, got);
  }
  return ok && input.size() <= kInputLimit;
}

}  // namespace ravlon
