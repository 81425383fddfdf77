// ravlon-settings: writes and lists the installation settings file.
#include <iostream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/interrupt.h"
#include "base/process.h"
#include "base/secrets.h"
#include "settings/settings_tool.h"

namespace {

// Standard input holds one value line; more than this is no value.
constexpr std::size_t kInputLimit = 64 * 1024;

// Reads the value from standard input; at a terminal it asks for it and
// keeps it from being echoed.
class StdinValueInput : public ravlon::ValueInput {
 public:
  bool readInput(ravlon::Secret& input) override {
    return ravlon::readStandardInput(kInputLimit, "Value: ", input);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The settings key and the value it enciphers never reach a core dump.
  ravlon::preventCoreDumps();
  // The signals that would end the tool are taken as the load tool takes
  // them: a change is finished or not begun, and a wait for the lock or
  // for the value ends on a signal.
  ravlon::installInterruptHandlers();
  std::vector<std::string> args(argv + 1, argv + argc);
  StdinValueInput input;
  int code =
      ravlon::runSettingsTool(args, ravlon::ProcessEnvironment(), input, std::cout, std::cerr);
  std::cout.flush();
  if (const int signal = ravlon::interruptSignal(); signal != 0 && code != ravlon::kToolOk) {
    std::cerr << "ravlon-settings: " << ravlon::signalName(signal)
              << " received, nothing changed\n";
    return ravlon::interruptExitCode(signal);
  }
  return code;
}
